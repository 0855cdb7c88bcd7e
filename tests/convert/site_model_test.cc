// The site's reading of the work tables' dates, on which its group date
// ranges and their order rest.
#include <gtest/gtest.h>

#include "convert/site_model.h"

namespace weft::test {
namespace {

TEST(SiteDates, ReadTheTableFormWithTheTablesPivot) {
  struct Case {
    const char* table_date;
    int32_t key;
    const char* shown;  // null where there is no date
  };
  const Case cases[] = {
      {"03/10/92", 19920310, "10-Mar-92"}, {"12/31/69", 19691231, "31-Dec-69"},
      {"01/01/68", 20680101, "01-Jan-68"}, {"02/29/00", 20000229, "29-Feb-00"},
      {"13/01/92", 0, nullptr},            {"  /  /  ", 0, nullptr},
      {"3/10/92", 0, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(date_key(c.table_date), c.key) << c.table_date;
    if (c.shown != nullptr) {
      EXPECT_EQ(date_text(c.key), c.shown) << c.table_date;
    }
  }
}

}  // namespace
}  // namespace weft::test
