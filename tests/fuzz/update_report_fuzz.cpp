// The update report: any manifest gives a report in its fixed form whose offered release is
// over https and newer; the version order, on any two texts (split at the first line feed),
// is a strict order: never newer than itself, never newer both ways.
#include "fuzz_support.h"
#include "remote/update_report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text(data, size);

  const std::size_t lf = text.find('\n');
  const std::string_view a = text.substr(0, lf);
  const std::string_view b = lf == std::string_view::npos ? std::string_view("0.6.10") : text.substr(lf + 1);
  FUZZ_CHECK(!remote::is_newer_version(a, a));
  FUZZ_CHECK(!(remote::is_newer_version(a, b) && remote::is_newer_version(b, a)));

  auto manifest = remote::parse_manifest(text);
  if (!manifest) return 0;
  const util::Json report = remote::updates_report(std::optional(*manifest));
  FUZZ_CHECK(report.size() == 4 && report.begin().key() == "launcher");
  FUZZ_CHECK(report["news"].size() == manifest->news.size());
  if (!report["launcher"].is_null()) {
    FUZZ_CHECK(report["launcher"]["url"].get<std::string>().starts_with("https://"));
    FUZZ_CHECK(remote::is_newer_version(report["launcher"]["version"].get<std::string>()));
  }
  (void)report.dump();
  return 0;
}
