// A small set over an unscoped enumeration, stored as bits: the set type of
// the imaging layer's flags (pixel formats, channels) and of the UI layer's
// (anchors). Lives in the platform layer so both can use it.
#pragma once

#include <initializer_list>

template <typename E, typename Storage>
class TLMSet {
 public:
  constexpr TLMSet() = default;
  constexpr TLMSet(std::initializer_list<E> items) {
    for (E e : items) bits_ |= Bit(e);
  }
  static constexpr TLMSet FromBits(Storage b) {
    TLMSet s;
    s.bits_ = b;
    return s;
  }
  constexpr bool Contains(E e) const { return (bits_ & Bit(e)) != 0; }
  constexpr void Include(E e) { bits_ |= Bit(e); }
  constexpr void Exclude(E e) { bits_ &= static_cast<Storage>(~Bit(e)); }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr Storage Bits() const { return bits_; }
  constexpr bool operator==(const TLMSet&) const = default;
  constexpr TLMSet operator|(TLMSet o) const { return FromBits(bits_ | o.bits_); }
  constexpr TLMSet operator&(TLMSet o) const { return FromBits(bits_ & o.bits_); }

 private:
  static constexpr Storage Bit(E e) {
    return static_cast<Storage>(Storage(1) << static_cast<unsigned>(e));
  }
  Storage bits_ = 0;
};
