// An ordered list of HTTP header fields with case-insensitive names.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::http {

class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of `name`, or "" when absent.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every field named `name` with one field.
  void Set(std::string_view name, std::string_view value);
  // Appends a field, keeping earlier ones of the same name.
  void Add(std::string_view name, std::string_view value);
  void Remove(std::string_view name);
  // All values of `name`, in order.
  std::vector<std::string_view> Values(std::string_view name) const;

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

// ASCII case-insensitive comparison, as header names and tokens need.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace zv::http
