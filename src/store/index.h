// Lookups over a published data set, built once per snapshot on first use: record by id, a
// customer's rentals and invoices, the invoices that bill a rental. A data set that may still
// change (the copy inside Store::Update) has none; its lookups scan.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

struct Customer;
struct Machine;
struct Rental;
struct Invoice;
struct Position;
struct Data;

struct DataIndex {
  std::unordered_map<int64_t, const Customer*> customer;
  std::unordered_map<int64_t, const Machine*> machine;
  std::unordered_map<int64_t, const Rental*> rental;
  std::unordered_map<int64_t, const Invoice*> invoice;
  // in data order
  std::unordered_map<int64_t, std::vector<const Rental*>> rentalsOfCustomer;
  std::unordered_map<int64_t, std::vector<const Invoice*>> invoicesOfCustomer;
  // every invoice once per rental it bills, in data order
  std::unordered_map<int64_t, std::vector<const Invoice*>> invoicesOfRental;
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
    return *this;
  }
  bool operator==(const IndexSlot&) const { return true; }

  // From now on the data set does not change (it is published).
  void freeze() { frozen_ = true; }
  // The index of a frozen data set (built on first use), else none.
  const DataIndex* get(const Data& d) const { return frozen_ ? shared(d).get() : nullptr; }
  // The index: kept when the data set is frozen, else made for this call.
  std::shared_ptr<const DataIndex> shared(const Data& d) const;

 private:
  bool frozen_ = false;
  mutable std::mutex mu_;
  mutable std::shared_ptr<const DataIndex> index_;
};

// The lookups of any data set (published or not); hold the result as long as you use it.
std::shared_ptr<const DataIndex> indexOf(const Data& d);
