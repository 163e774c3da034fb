#include "record/address_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz::record {
namespace {

// A room page that gives the next of `answers` at each load.
struct FakePage {
  std::vector<std::string> answers;
  int loads = 0;
  std::string load() {
    const auto n = static_cast<std::size_t>(loads++);
    return n < answers.size() ? answers[n] : std::string();
  }
};

TEST(AddressSource, AsksForAFreshAddressAfterEverySecondFailedTryAndKeepsIt) {
  FakePage page{{"http://cdn/new1.flv", "", "http://cdn/new2.flv"}};
  AddressSource source = AddressSource::fixed("http://cdn/old.flv", [&] { return page.load(); });
  struct Try {
    int failed_before;
    const char* address;
    int loads_so_far;
  };
  // One drop: tries 0 and 1 with the address it had, then a load before tries 2, 4 and 6; a load
  // that gives nothing keeps the last fresh one.
  for (const Try& t : std::vector<Try>{{0, "http://cdn/old.flv", 0},
                                       {1, "http://cdn/old.flv", 0},
                                       {2, "http://cdn/new1.flv", 1},
                                       {3, "http://cdn/new1.flv", 1},
                                       {4, "http://cdn/new1.flv", 2},
                                       {5, "http://cdn/new1.flv", 2},
                                       {6, "http://cdn/new2.flv", 3}}) {
    EXPECT_EQ(source.for_try(t.failed_before), t.address) << t.failed_before;
    EXPECT_EQ(page.loads, t.loads_so_far) << t.failed_before;
  }
  // The next drop starts with the fresh one it has, and loads again after its own second failure.
  EXPECT_EQ(source.for_try(0), "http://cdn/new2.flv");
  EXPECT_EQ(source.for_try(1), "http://cdn/new2.flv");
  EXPECT_EQ(page.loads, 3);
  source.for_try(2);
  EXPECT_EQ(page.loads, 4);
}

TEST(AddressSource, WhatThePageGivesMustBeAStreamAddress) {
  FakePage page{{"-f lavfi -i x", "file:///etc/passwd"}};
  AddressSource source = AddressSource::fixed("http://cdn/old.flv", [&] { return page.load(); });
  EXPECT_EQ(source.for_try(2), "http://cdn/old.flv");
  EXPECT_EQ(source.for_try(4), "http://cdn/old.flv");
  EXPECT_EQ(page.loads, 2);
}

TEST(AddressSource, ARenewedAddressBoxWinsOverAnEarlierLoad) {
  std::string box = "http://cdn/a.flv";
  FakePage page{{"http://cdn/fresh.flv"}};
  AddressSource source([&] { return box; }, [&] { return page.load(); });
  EXPECT_EQ(source.for_try(0), "http://cdn/a.flv");
  EXPECT_EQ(source.for_try(2), "http://cdn/fresh.flv");
  EXPECT_EQ(source.for_try(3), "http://cdn/fresh.flv");
  box = "http://cdn/b.flv";  // the room page's capture renewed it
  EXPECT_EQ(source.for_try(5), "http://cdn/b.flv");
}

TEST(AddressSource, WithoutALoaderTheBoxIsAskedEveryTry) {
  std::string box = "http://cdn/a.flv";
  AddressSource source([&] { return box; });
  EXPECT_EQ(source.for_try(2), "http://cdn/a.flv");
  box = "http://cdn/b.flv";
  EXPECT_EQ(source.for_try(3), "http://cdn/b.flv");
}

}  // namespace
}  // namespace qz::record
