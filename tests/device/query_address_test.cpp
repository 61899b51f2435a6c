/*
 * Runs IsIpv4Address over a table of texts, each paired with the expected verdict, to fix how
 * strict the check is: four decimal numbers from 0 to 255 joined by single dots, with nothing
 * before or after.
 */
#include "device/query_address.h"

#include <gtest/gtest.h>

#include <string>

namespace tavro {
namespace {

struct AddressCase {
  std::string Text;
  bool Valid;
};

void PrintTo(const AddressCase& c, std::ostream* out) { *out << '"' << c.Text << '"'; }

class Ipv4Text : public testing::TestWithParam<AddressCase> {};

TEST_P(Ipv4Text, IsAnAddressOnlyInDottedDecimal) { EXPECT_EQ(IsIpv4Address(GetParam().Text), GetParam().Valid); }

// A lone 0 passes but 01 does not, and 255 passes where 256 fails.
INSTANTIATE_TEST_SUITE_P(
    Table, Ipv4Text,
    testing::Values(AddressCase{"192.168.1.20", true}, AddressCase{"255.255.255.255", true},
                    AddressCase{"0.0.0.0", true}, AddressCase{"10.214.3.255", true},
                    AddressCase{"", false}, AddressCase{"192.168.1", false}, AddressCase{"192.168.1.20.5", false},
                    AddressCase{"192.168.1.256", false}, AddressCase{"300.1.1.1", false},
                    AddressCase{"192.168.01.20", false}, AddressCase{"192.168..20", false},
                    AddressCase{"192.168.1.", false}, AddressCase{".168.1.20", false}, AddressCase{"1.2.3.4 ", false},
                    AddressCase{" 1.2.3.4", false}, AddressCase{"+1.2.3.4", false}, AddressCase{"1.2.3.-4", false},
                    AddressCase{"0x7f.0.0.1", false}, AddressCase{"1000.2.3.4", false},
                    AddressCase{"localhost", false}, AddressCase{"::1", false}, AddressCase{"1.2.3.4/24", false}));

}  // namespace
}  // namespace tavro
