// A small JSON value with a reader and a writer, enough for the disc state
// file. Numbers keep 64-bit integers exact (LBAs, byte counts).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace norvane::virt {

class TJson {
 public:
  using TArray = std::vector<TJson>;
  using TObject = std::map<std::string, TJson>;

  TJson() = default;
  TJson(bool v) : Value_(v) {}
  TJson(int v) : Value_(static_cast<int64_t>(v)) {}
  TJson(int64_t v) : Value_(v) {}
  TJson(uint32_t v) : Value_(static_cast<int64_t>(v)) {}
  TJson(uint64_t v) : Value_(static_cast<int64_t>(v)) {}
  TJson(double v) : Value_(v) {}
  TJson(const char* v) : Value_(std::string(v)) {}
  TJson(std::string v) : Value_(std::move(v)) {}
  TJson(TArray v) : Value_(std::make_shared<TArray>(std::move(v))) {}
  TJson(TObject v) : Value_(std::make_shared<TObject>(std::move(v))) {}

  bool IsNull() const { return Value_.index() == 0; }
  bool IsObject() const { return std::holds_alternative<std::shared_ptr<TObject>>(Value_); }
  bool IsArray() const { return std::holds_alternative<std::shared_ptr<TArray>>(Value_); }

  // Typed reads with a fallback for a missing or mistyped member.
  int64_t Int(int64_t fallback = 0) const;
  double Number(double fallback = 0) const;
  bool Bool(bool fallback = false) const;
  std::string Str(const std::string& fallback = {}) const;
  const TArray& Array() const;
  const TJson& operator[](const std::string& key) const;  // null when absent

  // Building.
  TJson& Set(const std::string& key, TJson value);
  void Push(TJson value);

  std::string Dump(int indent = 0) const;
  // Parses text; false (and `error` set) on malformed input.
  static bool Parse(const std::string& text, TJson& out, std::string& error);

 private:
  void DumpTo(std::string& out, int indent, int depth) const;
  std::variant<std::monostate, bool, int64_t, double, std::string, std::shared_ptr<TArray>,
               std::shared_ptr<TObject>>
      Value_;
};

}  // namespace norvane::virt
