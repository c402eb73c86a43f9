// The object type of util::Json: its members in the order they were added, as
// nlohmann::ordered_map keeps them, found through a sorted index once there are more than a
// few. ordered_map finds each key by a linear search, so reading an object of n members cost n²
// comparisons (160k keys of a 1.8 MB document: half a minute); here it costs n log n, and an
// object of a few members stays a plain vector searched in place.
//
// The index holds its own copy of each key with its position: a reference into the members
// would not survive their vector growing, nor a copy or a move of the map. It offers what
// nlohmann::basic_json calls on its object type, with ordered_map's meaning: a key added again
// keeps its first place; equality and order compare the members in order.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace util {

template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
class IndexedMap : private std::vector<std::pair<const Key, T>, Allocator> {
  using Container = std::vector<std::pair<const Key, T>, Allocator>;

 public:
  using key_type = Key;
  using mapped_type = T;
  using value_type = typename Container::value_type;
  using size_type = typename Container::size_type;
  using difference_type = typename Container::difference_type;
  using allocator_type = Allocator;
  using reference = value_type&;
  using const_reference = const value_type&;
  using iterator = typename Container::iterator;
  using const_iterator = typename Container::const_iterator;
  // As ordered_map's: nlohmann then looks keys up by any text-like type, without a copy.
  using key_compare = std::equal_to<>;

  // Members up to this many are searched in place, with no index.
  static constexpr size_type kUnindexed = 8;

  IndexedMap() = default;
  explicit IndexedMap(const Allocator& alloc) : Container(alloc) {}
  template <class It>
  IndexedMap(It first, It last, const Allocator& alloc = Allocator()) : Container(alloc) {
    insert(first, last);
  }
  IndexedMap(std::initializer_list<value_type> init, const Allocator& alloc = Allocator())
      : IndexedMap(init.begin(), init.end(), alloc) {}

  using Container::begin;
  using Container::capacity;  // nlohmann tells a vector-based object type by it
  using Container::cbegin;
  using Container::cend;
  using Container::crbegin;
  using Container::crend;
  using Container::empty;
  using Container::end;
  using Container::max_size;
  using Container::rbegin;
  using Container::rend;
  using Container::size;

  template <class K>
  iterator find(const K& key) {
    return begin() + static_cast<difference_type>(position(key));
  }
  template <class K>
  const_iterator find(const K& key) const {
    return begin() + static_cast<difference_type>(position(key));
  }
  template <class K>
  size_type count(const K& key) const {
    return position(key) == size() ? 0 : 1;
  }

  template <class K>
  T& at(const K& key) {
    const size_type at = position(key);
    if (at == size()) throw std::out_of_range("key not found");
    return Container::operator[](at).second;
  }
  template <class K>
  const T& at(const K& key) const {
    const size_type at = position(key);
    if (at == size()) throw std::out_of_range("key not found");
    return Container::operator[](at).second;
  }

  // The member `key`, added at the end when missing.
  template <class K>
  T& operator[](K&& key) {
    return emplace(std::forward<K>(key), T{}).first->second;
  }
  template <class K>
  const T& operator[](const K& key) const {
    return at(key);
  }

  template <class K, class V>
  std::pair<iterator, bool> emplace(K&& key, V&& value) {
    if (const size_type at = position(key); at != size()) return {begin() + static_cast<difference_type>(at), false};
    Container::emplace_back(std::forward<K>(key), std::forward<V>(value));
    note_added();
    return {std::prev(end()), true};
  }
  std::pair<iterator, bool> insert(value_type&& member) { return emplace(member.first, std::move(member.second)); }
  std::pair<iterator, bool> insert(const value_type& member) { return emplace(member.first, member.second); }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }

  template <class K>
    requires(!std::is_convertible_v<const K&, const_iterator>)
  size_type erase(const K& key) {
    const size_type at = position(key);
    if (at == size()) return 0;
    erase(begin() + static_cast<difference_type>(at));
    return 1;
  }
  iterator erase(const_iterator at) { return erase(at, std::next(at)); }
  // The keys cannot be assigned, so each later member is made anew in its new place.
  iterator erase(const_iterator first, const_iterator last) {
    const difference_type from = first - cbegin(), gone = last - first;
    if (gone == 0) return begin() + from;
    for (auto it = begin() + from; it + gone != end(); ++it) {
      it->~value_type();
      new (&*it) value_type{std::move(*(it + gone))};
    }
    for (difference_type i = 0; i < gone; ++i) Container::pop_back();
    reindex();
    return begin() + from;
  }
  void clear() noexcept {
    Container::clear();
    index_.clear();
  }

  friend bool operator==(const IndexedMap& a, const IndexedMap& b) { return a.members() == b.members(); }
  friend bool operator<(const IndexedMap& a, const IndexedMap& b) { return a.members() < b.members(); }
  friend auto operator<=>(const IndexedMap& a, const IndexedMap& b) { return a.members() <=> b.members(); }

 private:
  const Container& members() const { return *this; }

  // Where `key` is, or size() when it is not there.
  template <class K>
  size_type position(const K& key) const {
    if (index_.empty()) {
      for (size_type at = 0; at < size(); ++at)
        if (key_compare{}(Container::operator[](at).first, key)) return at;
      return size();
    }
    const auto found = index_.find(key);
    return found == index_.end() ? size() : found->second;
  }

  // The last member is new: the index takes it, or is made once the members outgrow kUnindexed.
  void note_added() noexcept {
    if (size() <= kUnindexed) return;
    if (index_.empty()) return reindex();
    try {
      index_.emplace(Container::back().first, size() - 1);
    } catch (...) {
      index_.clear();
    }
  }

  // Without memory for it the index stays empty, and keys are searched in place.
  void reindex() noexcept {
    index_.clear();
    if (size() <= kUnindexed) return;
    try {
      for (size_type at = 0; at < size(); ++at) index_.emplace(Container::operator[](at).first, at);
    } catch (...) {
      index_.clear();
    }
  }

  // Every member's key and position, or empty: while there are kUnindexed members or fewer,
  // and where memory for it ran out. An empty index is never wrong, only slower.
  std::map<Key, size_type, std::less<>> index_;
};

}  // namespace util
