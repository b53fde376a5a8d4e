// ShortString: a length-prefixed string of fixed capacity (at most 255 bytes),
// held in place with no allocation. Storing more than the capacity keeps only
// the first characters. Characters are code page 437 bytes; indices here are
// 0-based like the rest of C++ (character k of the text is [k - 1]).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

template <std::size_t Capacity = 255>
class ShortString {
  static_assert(Capacity >= 1 && Capacity <= 255, "a short string holds 1 to 255 characters");

 public:
  ShortString() = default;
  ShortString(std::string_view text) { assign(text); }  // NOLINT: implicit like a Pascal string
  ShortString& operator=(std::string_view text) { return assign(text); }

  // Replaces the text with the first Capacity characters of text.
  ShortString& assign(std::string_view text) {
    length_ = static_cast<std::uint8_t>(std::min(text.size(), Capacity));
    std::copy_n(text.data(), length_, data_.data());
    return *this;
  }

  static constexpr std::size_t capacity() { return Capacity; }
  std::size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  std::string_view view() const { return {data_.data(), length_}; }
  operator std::string_view() const { return view(); }  // NOLINT

  char& operator[](std::size_t i) { return data_[i]; }
  char operator[](std::size_t i) const { return data_[i]; }

  void clear() { length_ = 0; }
  // Appends c; does nothing when the string is full.
  void push_back(char c) {
    if (length_ < Capacity) data_[length_++] = c;
  }
  // Appends text, keeping only what fits.
  ShortString& append(std::string_view text) {
    std::size_t n = std::min(text.size(), Capacity - length_);
    std::copy_n(text.data(), n, data_.data() + length_);
    length_ = static_cast<std::uint8_t>(length_ + n);
    return *this;
  }
  // Cuts the text to its first n characters; longer n does nothing.
  void truncate(std::size_t n) {
    if (n < length_) length_ = static_cast<std::uint8_t>(n);
  }
  // Cuts or fills with c so that the text is exactly n characters (n at most Capacity).
  void resize(std::size_t n, char c) {
    n = std::min(n, Capacity);
    while (length_ < n) data_[length_++] = c;
    length_ = static_cast<std::uint8_t>(n);
  }
  // Removes count characters from pos on (fewer when the text ends first).
  void erase(std::size_t pos, std::size_t count) {
    if (pos >= length_) return;
    count = std::min(count, length_ - pos);
    std::copy(data_.begin() + pos + count, data_.begin() + length_, data_.begin() + pos);
    length_ = static_cast<std::uint8_t>(length_ - count);
  }
  // Inserts c before pos (pos at most size()); the last character drops off when full.
  void insert(std::size_t pos, char c) {
    if (pos > length_) return;
    std::size_t end = std::min<std::size_t>(length_ + 1, Capacity);
    for (std::size_t i = end - 1; i > pos; --i) data_[i] = data_[i - 1];
    if (pos < Capacity) data_[pos] = c;
    length_ = static_cast<std::uint8_t>(end);
  }
  // Position of the first c, or npos.
  std::size_t find(char c) const { return view().find(c); }
  static constexpr std::size_t npos = std::string_view::npos;

  friend bool operator==(const ShortString& a, std::string_view b) { return a.view() == b; }

 private:
  std::uint8_t length_ = 0;
  std::array<char, Capacity> data_{};
};
