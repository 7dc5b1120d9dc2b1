// A list of records that copies cheaply. A copy shares every record with the original; a record
// is copied only when it is changed through a list that shares it (copy on write). The published
// data set and the copy a change works on thus share every record the change leaves alone, and
// the saver reuses the text it wrote last time for those (see SavedSpan).
//
// Iterating never copies: iterators always give const records. A change takes the record it
// changes through operator[], at(), back() or mut(iterator), which hand out the list's own copy
// of it (copied if it was shared).
#pragma once
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

// Where a record's text lies in the data file written last; gen 0: nowhere. A record changed
// since gets gen 0 again.
struct SavedSpan {
  uint64_t gen = 0;
  size_t off = 0, len = 0;
};

template <class T>
class Records {
  struct Node {
    T rec;
    mutable SavedSpan span;
  };
  using Ptr = std::shared_ptr<Node>;
  std::vector<Ptr> v_;

  static T& own(Ptr& p) {
    // a record only this list holds is nobody else's: change it in place
    if (p.use_count() > 1) p = std::make_shared<Node>(Node{p->rec, {}});
    else p->span = {};
    return p->rec;
  }

 public:
  class const_iterator {
    using Base = typename std::vector<Ptr>::const_iterator;
    Base it_;

   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using reference = const T&;
    using pointer = const T*;
    const_iterator() = default;
    explicit const_iterator(Base it) : it_(it) {}
    Base base() const { return it_; }

    reference operator*() const { return (*it_)->rec; }
    pointer operator->() const { return &(*it_)->rec; }
    reference operator[](difference_type n) const { return *(*this + n); }
    const_iterator& operator++() { ++it_; return *this; }
    const_iterator operator++(int) { const_iterator t = *this; ++it_; return t; }
    const_iterator& operator--() { --it_; return *this; }
    const_iterator operator--(int) { const_iterator t = *this; --it_; return t; }
    const_iterator& operator+=(difference_type n) { it_ += n; return *this; }
    const_iterator& operator-=(difference_type n) { it_ -= n; return *this; }
    friend const_iterator operator+(const_iterator a, difference_type n) { return a += n; }
    friend const_iterator operator+(difference_type n, const_iterator a) { return a += n; }
    friend const_iterator operator-(const_iterator a, difference_type n) { return a -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.it_ - b.it_; }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.it_ == b.it_; }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.it_ <=> b.it_; }
  };
  using iterator = const_iterator;
  using value_type = T;
  using size_type = size_t;

  Records() = default;
  Records(std::initializer_list<T> init) {
    for (auto& r : init) push_back(r);
  }

  size_t size() const { return v_.size(); }
  bool empty() const { return v_.empty(); }
  void reserve(size_t n) { v_.reserve(n); }
  void clear() { v_.clear(); }

  const T& operator[](size_t i) const { return v_[i]->rec; }
  T& operator[](size_t i) { return own(v_[i]); }
  const T& at(size_t i) const { return v_.at(i)->rec; }
  T& at(size_t i) { return own(v_.at(i)); }
  const T& front() const { return v_.front()->rec; }
  T& front() { return own(v_.front()); }
  const T& back() const { return v_.back()->rec; }
  T& back() { return own(v_.back()); }

  const_iterator begin() const { return const_iterator(v_.begin()); }
  const_iterator end() const { return const_iterator(v_.end()); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  // The list's own copy of the record at `pos`, to change it.
  T& mut(const_iterator pos) { return own(v_[static_cast<size_t>(pos - begin())]); }

  void push_back(T r) { v_.push_back(std::make_shared<Node>(Node{std::move(r), {}})); }
  template <class... A>
  T& emplace_back(A&&... a) {
    v_.push_back(std::make_shared<Node>(Node{T(std::forward<A>(a)...), {}}));
    return v_.back()->rec;
  }
  const_iterator erase(const_iterator pos) { return const_iterator(v_.erase(pos.base())); }
  const_iterator erase(const_iterator first, const_iterator last) {
    return const_iterator(v_.erase(first.base(), last.base()));
  }
  // Removes every record the predicate (given const T&) holds true for; shares the rest.
  template <class Pred>
  size_t eraseIf(Pred pred) {
    return std::erase_if(v_, [&](const Ptr& p) { return pred(std::as_const(p->rec)); });
  }

  // The record and where its text lay in the last file written (for the saver; the span may be
  // updated on a shared record, it is no part of the record).
  template <class F>
  void eachSaved(F&& f) const {
    for (auto& p : v_) f(std::as_const(p->rec), p->span);
  }

  bool operator==(const Records& o) const {
    if (v_.size() != o.v_.size()) return false;
    for (size_t i = 0; i < v_.size(); ++i)
      if (v_[i] != o.v_[i] && !(v_[i]->rec == o.v_[i]->rec)) return false;
    return true;
  }
};
