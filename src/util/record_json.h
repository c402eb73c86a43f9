// Strict reading of JSON records: one value and white space only, no key given twice,
// records as objects or as arrays in field order, unknown keys skipped, defaults for
// missing fields, serde-style texts for type errors.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace util {

// Parses one JSON value; a key repeated inside one object fails with "duplicate field `k`",
// nesting deeper than kMaxJsonDepth with "recursion limit exceeded".
Result<Json> parse_strict(std::string_view text);

// Reads the fields of one record from an object or an array in declaration order.
// Each `field` call leaves the target at its default when the field is missing;
// the first error wins and is reported by `finish`.
class RecordReader {
 public:
  // `record` is the expected-type phrase, e.g. "struct Brand"; `fields` in declaration order.
  RecordReader(const Json& value, std::string_view record,
               std::initializer_list<std::string_view> fields);

  // A plain value: text, boolean, number, or an optional of one (null counts as absent).
  template <class T>
  void field(std::string_view name, T& out);
  // A nested record or list read by `read`.
  template <class T>
  void field(std::string_view name, T& out, const std::function<Result<T>(const Json&)>& read);
  template <class T>
  void list(std::string_view name, std::vector<T>& out,
            const std::function<Result<T>(const Json&)>& read);

  // The raw value of a field, or nullptr when missing (after the record checks).
  const Json* raw(std::string_view name);

  Status finish() const;
  template <class T>
  Result<T> finish(T value) const {
    if (failed_) return error(ErrorKind::BadInput, *failed_);
    return value;
  }

 private:
  const Json* find(std::string_view name);
  void fail(std::string message);
  bool reading() const { return !failed_; }

  const Json& value_;
  std::vector<std::string_view> fields_;
  std::optional<std::string> failed_;
};

// Integers as serde names them: "u8", "u16", "u32", "u64", "i32", "i64".
template <class Int>
constexpr std::string_view int_name() {
  if constexpr (std::is_signed_v<Int>) {
    return sizeof(Int) == 4 ? "i32" : sizeof(Int) == 8 ? "i64" : sizeof(Int) == 2 ? "i16" : "i8";
  } else {
    return sizeof(Int) == 4 ? "u32" : sizeof(Int) == 8 ? "u64" : sizeof(Int) == 2 ? "u16" : "u8";
  }
}

// Reads an integer of type Int from a JSON value, with serde's texts on failure.
template <class Int>
Result<Int> read_int(const Json& v) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return static_cast<Int>(n);
    return error(ErrorKind::BadInput, "invalid value: integer `" + v.dump() + "`, expected " +
                                          std::string(int_name<Int>()));
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (std::is_signed_v<Int> && n >= static_cast<std::int64_t>(std::numeric_limits<Int>::min()) &&
        n <= static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
      return static_cast<Int>(n);
    return error(ErrorKind::BadInput, "invalid value: integer `" + v.dump() + "`, expected " +
                                          std::string(int_name<Int>()));
  }
  return error(ErrorKind::BadInput, invalid_type(v, int_name<Int>()));
}

Result<std::string> read_string(const Json& v);
Result<bool> read_bool(const Json& v);
Result<double> read_double(const Json& v);

template <class T>
struct ValueReader;
template <>
struct ValueReader<std::string> {
  static Result<std::string> read(const Json& v) { return read_string(v); }
};
template <>
struct ValueReader<bool> {
  static Result<bool> read(const Json& v) { return read_bool(v); }
};
template <>
struct ValueReader<double> {
  static Result<double> read(const Json& v) { return read_double(v); }
};
template <class Int>
  requires std::is_integral_v<Int>
struct ValueReader<Int> {
  static Result<Int> read(const Json& v) { return read_int<Int>(v); }
};
template <class T>
struct ValueReader<std::optional<T>> {
  static Result<std::optional<T>> read(const Json& v) {
    if (v.is_null()) return std::optional<T>();
    auto r = ValueReader<T>::read(v);
    if (!r) return std::move(r).take_error();
    return std::optional<T>(std::move(r).value());
  }
};

template <class T>
void RecordReader::field(std::string_view name, T& out) {
  if (const Json* v = find(name)) {
    auto r = ValueReader<T>::read(*v);
    if (r) out = std::move(r).value(); else fail(r.error());
  }
}

template <class T>
void RecordReader::field(std::string_view name, T& out,
                         const std::function<Result<T>(const Json&)>& read) {
  if (const Json* v = find(name)) {
    auto r = read(*v);
    if (r) out = std::move(r).value(); else fail(r.error());
  }
}

template <class T>
void RecordReader::list(std::string_view name, std::vector<T>& out,
                        const std::function<Result<T>(const Json&)>& read) {
  const Json* v = find(name);
  if (!v) return;
  if (!v->is_array()) return fail(invalid_type(*v, "a sequence"));
  std::vector<T> items;
  items.reserve(v->size());
  for (const Json& item : *v) {
    auto r = read(item);
    if (!r) return fail(r.error());
    items.push_back(std::move(r).value());
  }
  out = std::move(items);
}

}  // namespace util
