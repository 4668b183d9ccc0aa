// Writes the tests' sample presentation: write_sample_deck <out.odp> (three slides).
#include <cstdio>

#include <gtest/gtest.h>

#include "deck/testing/deck_fixtures.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_sample_deck <out.odp>\n");
    return 2;
  }
  lumenark::deck::testing::write_sample_odp(argv[1], {"Welcome", "Amazing Grace", "Benediction"});
  return std::filesystem::exists(argv[1]) ? 0 : 1;
}
