#pragma once

// A fixed list of rows, each with a `name`, looked up by the exact name: byte for byte,
// case-sensitive, no trimming.

#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace halvo::util {

template <class Row>
class ByName {
 public:
  explicit ByName(std::vector<Row> rows) : rows_(std::move(rows)) {
    for (const auto& row : rows_) by_name_.emplace(row.name, &row);
  }
  ByName(const ByName&) = delete;
  ByName& operator=(const ByName&) = delete;

  const Row* find(std::string_view name) const {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
  }
  const std::vector<Row>& rows() const { return rows_; }

 private:
  std::vector<Row> rows_;
  std::unordered_map<std::string_view, const Row*> by_name_;
};

}  // namespace halvo::util
