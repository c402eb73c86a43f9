#include "util/record_json.h"

#include <set>

namespace util {

namespace {
struct DuplicateKey {
  std::string key;
};
struct TooDeep {};
}  // namespace

Result<Json> parse_strict(std::string_view text) {
  std::vector<std::set<std::string>> open_objects;
  auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        if (depth >= kMaxJsonDepth) throw TooDeep{};
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::array_start:
        if (depth >= kMaxJsonDepth) throw TooDeep{};
        break;
      case Json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      case Json::parse_event_t::key: {
        auto key = parsed.get<std::string>();
        if (!open_objects.back().insert(key).second) throw DuplicateKey{key};
        break;
      }
      default:
        break;
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), callback);
  } catch (const DuplicateKey& dup) {
    return error(ErrorKind::BadInput, "duplicate field `" + dup.key + "`");
  } catch (const TooDeep&) {
    return error(ErrorKind::BadInput, "recursion limit exceeded");
  } catch (const Json::exception& e) {
    return error(ErrorKind::BadInput, e.what());
  }
}

Result<std::string> read_string(const Json& v) {
  if (!v.is_string()) return error(ErrorKind::BadInput, invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<bool> read_bool(const Json& v) {
  if (!v.is_boolean()) return error(ErrorKind::BadInput, invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Result<double> read_double(const Json& v) {
  if (!v.is_number()) return error(ErrorKind::BadInput, invalid_type(v, "f64"));
  return v.get<double>();
}

RecordReader::RecordReader(const Json& value, std::string_view record,
                           std::initializer_list<std::string_view> fields)
    : value_(value), fields_(fields) {
  if (!value.is_object() && !value.is_array()) {
    fail(invalid_type(value, record));
  } else if (value.is_array() && value.size() > fields_.size()) {
    fail("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
  }
}

const Json* RecordReader::find(std::string_view name) {
  if (!reading()) return nullptr;
  if (value_.is_object()) {
    auto it = value_.find(std::string(name));
    return it == value_.end() ? nullptr : &*it;
  }
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i] == name) return i < value_.size() ? &value_[i] : nullptr;
  }
  return nullptr;
}

const Json* RecordReader::raw(std::string_view name) { return find(name); }

void RecordReader::fail(std::string message) {
  if (!failed_) failed_ = std::move(message);
}

Status RecordReader::finish() const {
  if (failed_) return error(ErrorKind::BadInput, *failed_);
  return {};
}

}  // namespace util
