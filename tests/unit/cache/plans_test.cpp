// Which index each sorted or filtered track list reads. At a million tracks a list that SQLite
// sorts in a temporary B-tree reads every row it could show for each page, and a genre read
// without an index reads every track: the plans of the statements the cache runs, on the file it
// made, must read an index in the list's order or search one for the filter.

#include <fmt/core.h>

#include <algorithm>

#include "cache/internal.h"
#include "cache_fixture.h"

namespace halvo::cache::testing {
namespace {

struct PlanRow {
  int id = 0;
  int parent = 0;
  std::string detail;
};

std::vector<PlanRow> plan_of(RawDb& raw, std::string_view sql) {
  std::vector<PlanRow> out;
  for (const auto& line : raw.rows("EXPLAIN QUERY PLAN " + std::string(sql))) {
    const auto first = line.find('|');
    const auto second = line.find('|', first + 1);
    const auto third = line.find('|', second + 1);
    out.push_back({std::stoi(line.substr(0, first)),
                   std::stoi(line.substr(first + 1, second - first - 1)), line.substr(third + 1)});
  }
  return out;
}

std::string text_of(const std::vector<PlanRow>& plan) {
  std::string out;
  for (const auto& row : plan) {
    out += fmt::format("{} (parent {}) {}\n", row.id, row.parent, row.detail);
  }
  return out;
}

// The rows of the plan under the first row whose text starts with `head`, or the whole plan for
// an empty `head`.
std::vector<PlanRow> part_of(const std::vector<PlanRow>& plan, std::string_view head) {
  if (head.empty()) return plan;
  std::vector<int> ids;
  std::vector<PlanRow> out;
  for (const auto& row : plan) {
    if (ids.empty() && row.detail.starts_with(head)) {
      ids.push_back(row.id);
    } else if (std::find(ids.begin(), ids.end(), row.parent) != ids.end()) {
      ids.push_back(row.id);
      out.push_back(row);
    }
  }
  return out;
}

struct PlanCase {
  std::string name;
  std::string sql;
  // The part of the plan that picks the rows (a subquery's head, or empty for all of it).
  std::string part;
  // What that part must read: "SCAN tracks USING COVERING INDEX" reads an index in its order,
  // "SEARCH tracks USING" reads only the entries of a range.
  std::string reads;
  // Whether the rows found may be sorted after: the index serves the filter, not the order.
  bool sorted_after = false;
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

std::vector<PlanCase> plan_cases() {
  std::vector<PlanCase> out;
  for (const char* field : {"title", "artist", "created", "play_count", "user_rating"}) {
    for (const bool desc : {false, true}) {
      // The page's rows are read by rowid and put in order afterwards; those fifty may be sorted.
      out.push_back({fmt::format("page_{}_{}", field, desc ? "desc" : "asc"),
                     detail::track_page_sql(field, desc), "LIST SUBQUERY",
                     "SCAN tracks USING COVERING INDEX"});
    }
  }
  out.push_back({"rated", detail::rated_tracks_sql(), "", "SEARCH tracks USING INDEX"});
  out.push_back(
      {"genre_tracks", detail::genre_tracks_sql(), "", "SEARCH tracks USING INDEX", true});
  out.push_back(
      {"genres", std::string(detail::kGenresSql), "", "SEARCH tracks USING COVERING INDEX"});
  out.push_back({"genre_total", std::string(detail::kGenreTotalSql), "",
                 "SEARCH tracks USING COVERING INDEX"});
  return out;
}

class ListPlans : public CacheTest, public ::testing::WithParamInterface<PlanCase> {};

TEST_P(ListPlans, ReadAnIndexInTheListsOrder) {
  const auto& c = GetParam();
  const auto plan = plan_of(*raw, c.sql);
  const auto part = part_of(plan, c.part);
  ASSERT_FALSE(part.empty()) << text_of(plan);
  for (const auto& row : part) {
    if (!c.sorted_after) {
      EXPECT_FALSE(row.detail.starts_with("USE TEMP B-TREE FOR ORDER BY") ||
                   row.detail.starts_with("USE TEMP B-TREE FOR GROUP BY") ||
                   row.detail.starts_with("USE TEMP B-TREE FOR RIGHT PART OF ORDER BY"))
          << text_of(plan);
    }
    EXPECT_FALSE(row.detail.starts_with("SCAN tracks") && !row.detail.contains("INDEX"))
        << text_of(plan);
  }
  EXPECT_TRUE(std::any_of(part.begin(), part.end(), [&](const PlanRow& row) {
    return row.detail.starts_with(c.reads);
  })) << text_of(plan);
}

INSTANTIATE_TEST_SUITE_P(Lists, ListPlans, ::testing::ValuesIn(plan_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace halvo::cache::testing
