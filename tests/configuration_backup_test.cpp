// What a write-back of a configuration block cut off by a power cut leaves, and which kept copy it
// is part of.

#include "update/configuration_backup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace corvane::configuration_backup_test {
namespace {

// A block whose two pages both hold something other than 0xFF: bytes 0 to 223 are names and
// identifiers, the rest zeros.
ConfigurationBlock Own() {
  ConfigurationBlock block{};
  for (std::size_t i = 0; i < 224; ++i) block[i] = static_cast<std::uint8_t>(0x20 + i % 64);
  return block;
}

ConfigurationBlock ErasePage(ConfigurationBlock block, std::size_t page) {
  std::fill_n(block.begin() + static_cast<std::ptrdiff_t>(page * kFlashPageSize), kFlashPageSize,
              std::uint8_t{0xFF});
  return block;
}

struct CutCase {
  const char* name;
  std::function<ConfigurationBlock()> block;
  std::function<ConfigurationBlock()> copy;
  bool has_erased_page;
  bool cut_short;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class CutShortWriteTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutShortWriteTest, TellsAWriteBackCutOffAtAPageBoundary) {
  const ConfigurationBlock block = GetParam().block();
  const ConfigurationBlock copy = GetParam().copy();
  EXPECT_EQ(HasErasedPage(block), GetParam().has_erased_page);
  EXPECT_EQ(IsCutShortWriteOf(block, copy), GetParam().cut_short);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, CutShortWriteTest,
    ::testing::Values(
        // Programmed in address order: the first page arrived, the second did not.
        CutCase{"FirstPageOnly", [] { return ErasePage(Own(), 1); }, Own, true, true},
        CutCase{"SecondPageOnly", [] { return ErasePage(Own(), 0); }, Own, true, true},
        CutCase{"WholeCopyIsNoCut", Own, Own, false, false},
        // Wholly erased: nothing shows whose block it was.
        CutCase{"WhollyErasedIsNoCopysPart", [] { return ErasePage(ErasePage(Own(), 0), 1); }, Own,
                true, false},
        CutCase{"AnotherBlocksFirstPage",
                [] {
                  ConfigurationBlock other = ErasePage(Own(), 1);
                  other[100] ^= 0x01;
                  return other;
                },
                Own, true, false},
        // An erased page that the copy has erased too tells nothing: the rest must be a cut.
        CutCase{"ErasedWhereTheCopyIsErasedToo", [] { return ErasePage(Own(), 1); },
                [] { return ErasePage(Own(), 1); }, true, false},
        // Bytes 0xFF inside a page do not make it an erased page.
        CutCase{"APageWithSomeFFIsNotErased",
                [] {
                  ConfigurationBlock block = Own();
                  std::fill_n(block.begin() + 256, 255, std::uint8_t{0xFF});
                  return block;
                },
                Own, false, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(CopyCutShortAsTest, FindsTheNewestCopyThatTheBlockIsPartOf) {
  ConfigurationBlock other = Own();
  other[10] ^= 0x40;
  ConfigurationBlock same_first_page_newer = Own();
  same_first_page_newer[400] = 0x01;  // differs only where the block is erased
  const std::vector<KeptBlock> copies = {
      KeptBlock{KeptCopy{"newest", "3", "", ""}, other},
      KeptBlock{KeptCopy{"newer", "2", "", ""}, same_first_page_newer},
      KeptBlock{KeptCopy{"older", "1", "", ""}, Own()},
  };
  const KeptBlock* found = CopyCutShortAs(ErasePage(Own(), 1), copies);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->copy.file, "newer") << "both newer and older fit: the newest of them";
  EXPECT_EQ(CopyCutShortAs(ErasePage(other, 0), copies), &copies[0]);
  EXPECT_EQ(CopyCutShortAs(Own(), copies), nullptr) << "a whole block is nobody's cut";
}

}  // namespace
}  // namespace corvane::configuration_backup_test
