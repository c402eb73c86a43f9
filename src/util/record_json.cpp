#include "util/record_json.h"

#include <optional>
#include <utility>

namespace util {

namespace {

// Builds the value as nlohmann's own reader does, from its events, and stops at a key given
// twice in one object: the object's index finds it, so the check costs no more than the key's
// insertion. (nlohmann's reader with a callback scans an array's or object's members again at
// the end of each member that is an object: n² for an array of n objects.)
class StrictBuilder {
 public:
  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(Json::number_integer_t value) { return put(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return put(value); }
  bool string(Json::string_t& value) { return put(std::move(value)); }
  bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& key) {
    const auto [member, added] = open_.back()->emplace(key, nullptr);
    if (!added) {
      failure_ = "duplicate field `" + key + "`";
      return false;
    }
    member_ = &member.value();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    failure_ = e.what();
    return false;
  }

  Result<Json> take() && {
    if (failure_) return error(ErrorKind::BadInput, *failure_);
    return std::move(root_);
  }

 private:
  // The new value's place: the root, the end of the open array, or the member just named. An
  // open value's parent grows only once it is closed, so the pointers in open_ stay valid.
  Json* place(Json value) {
    if (open_.empty()) return &(root_ = std::move(value));
    if (Json& parent = *open_.back(); parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    return &(*member_ = std::move(value));
  }
  bool put(Json value) {
    place(std::move(value));
    return true;
  }
  bool open(Json value) {
    open_.push_back(place(std::move(value)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Json*> open_;
  Json* member_ = nullptr;
  std::optional<std::string> failure_;
};

}  // namespace

Result<Json> parse_strict(std::string_view text) {
  if (too_deep_at(text)) return error(ErrorKind::BadInput, "recursion limit exceeded");
  StrictBuilder builder;
  Json::sax_parse(text, &builder);
  return std::move(builder).take();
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
