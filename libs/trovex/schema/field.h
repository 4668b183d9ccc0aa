// Field: a field's number, its position in the schema's entry list. Terms carry it big-endian in
// their first four bytes. Plain value; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string>

namespace trovex {

class Field {
 public:
  constexpr explicit Field(uint32_t field_id) : field_id_(field_id) {}
  constexpr uint32_t field_id() const { return field_id_; }

  // "Field(3)".
  std::string debug() const { return "Field(" + std::to_string(field_id_) + ")"; }

  friend constexpr auto operator<=>(const Field&, const Field&) = default;

 private:
  uint32_t field_id_;
};

}  // namespace trovex

template <>
struct std::hash<trovex::Field> {
  size_t operator()(const trovex::Field& field) const noexcept { return std::hash<uint32_t>()(field.field_id()); }
};
