// The LRU cache and the in-memory claim cache in front of a counting fetcher.

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "claims/fetcher/cache/in_memory.hpp"

namespace tess::claims::fetcher::cache {
namespace {

TEST(LRU, EvictsTheLeastRecentlyUsed) {
  EXPECT_FALSE((LRU<std::string, int>::New(0)));
  auto c = std::move(*LRU<std::string, int>::New(2));
  c->Add("a", 1);
  c->Add("b", 2);
  EXPECT_EQ(c->Get("a"), 1);  // "b" is now the least recently used
  EXPECT_TRUE(c->Add("c", 3));
  EXPECT_FALSE(c->Get("b"));
  EXPECT_EQ(c->Get("a"), 1);
  EXPECT_EQ(c->Get("c"), 3);
  EXPECT_FALSE(c->Add("a", 4));  // replacing does not evict
  EXPECT_EQ(c->Get("a"), 4);
  EXPECT_EQ(c->Len(), 2u);
}

class CountingFetcher final : public Fetcher {
 public:
  Result<std::optional<claim::Claim>> ByHash(const Context&, const std::string& hash) const override {
    const int n = ++calls;
    inFlight.fetch_add(1);
    maxInFlight = std::max(maxInFlight.load(), inFlight.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    inFlight.fetch_sub(1);
    if (hash == "fail") return fail("download failed");
    if (hash == "none") return std::optional<claim::Claim>();
    claim::Claim c;
    c.Members["n"] = n;
    return std::optional<claim::Claim>(c);
  }
  mutable std::atomic<int> calls{0}, inFlight{0}, maxInFlight{0};
};

TEST(InMemoryCacheFetcher, CachesAnswersNotFailuresAndSerialisesLookups) {
  EXPECT_FALSE(NewInMemoryCacheFetcher(std::make_shared<CountingFetcher>(), 0));
  auto inner = std::make_shared<CountingFetcher>();
  auto f = *NewInMemoryCacheFetcher(inner, 2);
  const Context ctx;
  EXPECT_EQ(f->ByHash(ctx, "none")->has_value(), false);
  EXPECT_EQ(f->ByHash(ctx, "none")->has_value(), false);  // an absent claim is cached too
  EXPECT_FALSE(f->ByHash(ctx, "fail"));
  EXPECT_FALSE(f->ByHash(ctx, "fail"));  // a failure is asked again
  EXPECT_EQ(inner->calls, 3);
  EXPECT_EQ(f->Len(), 1u);

  std::vector<std::jthread> ts;
  for (int i = 0; i < 8; ++i) ts.emplace_back([&, i] { (void)f->ByHash(ctx, "h" + std::to_string(i % 4)); });
  ts.clear();
  EXPECT_EQ(inner->maxInFlight, 1);  // one lookup at a time, inner download included
  EXPECT_EQ(f->Len(), 2u);
}

}  // namespace
}  // namespace tess::claims::fetcher::cache
