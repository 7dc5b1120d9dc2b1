// Lookups over a published data set, built once per snapshot on first use: record by id, a
// customer's rentals and invoices, the invoices that bill a rental. A data set that may still
// change (the copy inside Store::Update) has none; its lookups scan.
#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

struct Customer;
struct Machine;
struct Rental;
struct Invoice;
struct Position;
struct Data;

// Records by a key (an id, a customer's id), as two sorted flat lists: a fraction of the memory
// of a hash map of lists, which the ten-year file's index would otherwise hold for as long as
// the data set is current.
template <class T>
class ByKey {
 public:
  // Add in data order, then seal once.
  void add(int64_t key, const T* rec) { building_.emplace_back(key, rec); }
  void seal() {
    std::stable_sort(building_.begin(), building_.end(), [](auto& a, auto& b) { return a.first < b.first; });
    keys_.reserve(building_.size());
    recs_.reserve(building_.size());
    for (auto& [k, r] : building_) {
      keys_.push_back(k);
      recs_.push_back(r);
    }
    building_ = {};
  }
  // The records with the key, in data order.
  std::span<const T* const> all(int64_t key) const {
    auto [from, to] = std::equal_range(keys_.begin(), keys_.end(), key);
    return {recs_.data() + (from - keys_.begin()), static_cast<size_t>(to - from)};
  }
  // The first record with the key (as a scan finds it), or null.
  const T* first(int64_t key) const {
    auto s = all(key);
    return s.empty() ? nullptr : s.front();
  }

 private:
  std::vector<std::pair<int64_t, const T*>> building_;
  std::vector<int64_t> keys_;
  std::vector<const T*> recs_;
};

struct DataIndex {
  ByKey<Customer> customer;
  ByKey<Machine> machine;
  ByKey<Rental> rental;
  ByKey<Invoice> invoice;
  // in data order
  ByKey<Rental> rentalsOfCustomer;
  ByKey<Invoice> invoicesOfCustomer;
  // every invoice once per rental it bills, in data order
  ByKey<Invoice> invoicesOfRental;
  // the customers sorted by lower-cased display name (stable)
  std::vector<const Customer*> customersByName;
  // the labor position with a rate that is the latest by date (the last of equal dates), or none
  const Position* latestLabor = nullptr;

  explicit DataIndex(const Data& d);
};

// The slot a data set keeps its index in: empty in every copy (a copy may be changed), equal to
// every other slot (it is no part of the data).
class IndexSlot {
 public:
  IndexSlot() = default;
  IndexSlot(const IndexSlot&) {}
  IndexSlot& operator=(const IndexSlot&) {
    std::lock_guard lk(mu_);
    frozen_ = false;
    index_.reset();
    derived_.clear();
    return *this;
  }
  bool operator==(const IndexSlot&) const { return true; }

  // From now on the data set does not change (it is published).
  void freeze() { frozen_ = true; }
  // The index of a frozen data set (built on first use), else none.
  const DataIndex* get(const Data& d) const { return frozen_ ? shared(d).get() : nullptr; }
  // The index: kept when the data set is frozen, else made for this call.
  std::shared_ptr<const DataIndex> shared(const Data& d) const;

  // A value worked out from the data set by a room above the index (the money room's sums), one
  // per type T: made by `make` on first use and kept like the index when the data set is frozen,
  // else made for this call. Two first uses at once may both make it; one is kept.
  template <class T>
  std::shared_ptr<const T> derived(const Data& d, T (*make)(const Data&)) const {
    if (!frozen_) return std::make_shared<const T>(make(d));
    static const char tag = 0;
    if (auto kept = findDerived(&tag)) return std::static_pointer_cast<const T>(kept);
    std::shared_ptr<const void> made = std::make_shared<const T>(make(d));
    return std::static_pointer_cast<const T>(keepDerived(&tag, std::move(made)));
  }

 private:
  std::shared_ptr<const void> findDerived(const void* tag) const;
  // the value kept under the tag: this one, or the one another first use kept before
  std::shared_ptr<const void> keepDerived(const void* tag, std::shared_ptr<const void> value) const;

  bool frozen_ = false;
  mutable std::mutex mu_;
  mutable std::shared_ptr<const DataIndex> index_;
  mutable std::vector<std::pair<const void*, std::shared_ptr<const void>>> derived_;
};

// The lookups of any data set (published or not); hold the result as long as you use it.
std::shared_ptr<const DataIndex> indexOf(const Data& d);
