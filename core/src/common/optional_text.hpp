/*
 * Stores an optional string as an owning pointer in which null means absent, so presence,
 * comparison and reset all come down to that one pointer. Constructors and emplace allocate a
 * string, copies allocate another, and moves hand the pointer over. Conversions in both directions
 * let it stand where a std::optional<std::string> is expected.
 */
#pragma once
// A text that may be absent, held behind one pointer: 8 bytes where none is set, against the 40
// of a std::optional<std::string>. For records kept by the ten thousand whose optional texts are
// mostly absent. It reads and assigns like std::optional<std::string>; a copy copies the text.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace wd {

class OptionalText {
 public:
  using value_type = std::string;

  OptionalText() = default;
  OptionalText(std::nullopt_t) {}
  OptionalText(std::string text) : text_(std::make_unique<std::string>(std::move(text))) {}
  // The pointer must not be null, as it goes straight into std::string; pass std::nullopt for an
  // absent text.
  OptionalText(const char* text) : OptionalText(std::string(text)) {}
  OptionalText(const std::optional<std::string>& text) {
    if (text) text_ = std::make_unique<std::string>(*text);
  }
  OptionalText(std::optional<std::string>&& text) {
    if (text) text_ = std::make_unique<std::string>(std::move(*text));
  }
  OptionalText(const OptionalText& other) : text_(other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr) {}
  // Leaves the source absent, whereas a moved-from std::optional still holds a value.
  OptionalText(OptionalText&&) noexcept = default;
  OptionalText& operator=(const OptionalText& other) {
    // Without the test, self-assignment would replace the string and leave references to the old
    // one dangling.
    if (this != &other) text_ = other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr;
    return *this;
  }
  OptionalText& operator=(OptionalText&&) noexcept = default;
  ~OptionalText() = default;

  bool has_value() const { return text_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  // Needs a text to be present; only value() checks and throws.
  const std::string& operator*() const { return *text_; }
  std::string& operator*() { return *text_; }
  const std::string* operator->() const { return text_.get(); }
  std::string* operator->() { return text_.get(); }
  const std::string& value() const {
    if (!text_) throw std::bad_optional_access();
    return *text_;
  }
  std::string value_or(std::string fallback) const { return text_ ? *text_ : std::move(fallback); }
  void reset() { text_.reset(); }
  std::string& emplace(std::string text) {
    text_ = std::make_unique<std::string>(std::move(text));
    return *text_;
  }
  operator std::optional<std::string>() const { return text_ ? std::optional<std::string>(*text_) : std::nullopt; }

  friend bool operator==(const OptionalText& a, const OptionalText& b) {
    // Absent and empty differ: OptionalText("") does not equal OptionalText().
    return a.text_ ? b.text_ && *a.text_ == *b.text_ : !b.text_;
  }
  friend bool operator==(const OptionalText& a, std::nullopt_t) { return !a.text_; }
  friend bool operator==(const OptionalText& a, const std::string& b) { return a.text_ && *a.text_ == b; }
  friend bool operator==(const OptionalText& a, const char* b) { return a.text_ && *a.text_ == b; }
  friend bool operator==(const OptionalText& a, const std::optional<std::string>& b) {
    return a.text_ ? b && *a.text_ == *b : !b;
  }

 private:
  std::unique_ptr<std::string> text_;
};

}  // namespace wd
