#pragma once
// SharedText: an immutable text whose copies share one buffer, so copying a record that holds one
// costs a reference count, not the bytes. For texts of any size inside records that are copied
// as whole snapshots (a run's statements, which readers are handed while the run changes).
// Threads: copies may be read, copied and destroyed on any threads at once.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace lumra::support {

class SharedText {
 public:
  SharedText() = default;  // the empty text
  explicit SharedText(std::string text)
      : text_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}

  // Valid while this or a copy of it lives.
  const std::string& str() const noexcept { return text_ ? *text_ : empty(); }
  std::string_view view() const noexcept { return str(); }
  std::size_t size() const noexcept { return str().size(); }
  // The buffer itself, for a holder that keeps the text alive by sharing it; never null.
  std::shared_ptr<const std::string> buffer() const {
    return text_ ? text_ : std::make_shared<const std::string>();
  }

  // By content, whatever buffers hold it.
  friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
    return a.text_ == b.text_ || a.view() == b.view();
  }
  friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  static const std::string& empty() noexcept {
    static const std::string kEmpty;
    return kEmpty;
  }

  std::shared_ptr<const std::string> text_;  // null for the empty text
};

}  // namespace lumra::support
