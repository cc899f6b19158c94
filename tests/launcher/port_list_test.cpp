/*
 * Checks how PORTS_Build turns registry values into a list of ports, with Machine playing both the
 * registry key and the port probe. Machine::Build hands PORTS_Build the value names, a reader that
 * looks each name up in its own list, and a probe that logs every number it is asked and answers
 * from the present set. Tests can then check both the resulting list and the order of the probes.
 * Further tests cover ComparePortNumbers and PORTS_SelectIndex.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "port_list.h"

namespace {

// A registry key (value name -> data; data "<binary>" is not text) and the
// set of port numbers that answer.
struct Machine {
    std::vector<std::pair<std::string, std::string>> values;
    std::set<int32_t> present;
    // Every port number the probe was asked for, in call order, with repeats kept.
    std::vector<int32_t> probed = {};

    int Build(std::vector<PortEntry>* ports, std::string* error)
    {
        std::vector<std::string> names;
        for (const auto& v : values) names.push_back(v.first);
        // Returns 0 with the data, 1 with an error text for a "<binary>" value, or 2 when no value
        // has that name. The first matching name wins.
        auto read = [this](const std::string& name, std::string* data, std::string* errorText) {
            for (const auto& v : values) {
                if (v.first != name) continue;
                if (v.second == "<binary>") {
                    *errorText = "Invalid data type for '" + name + "'";
                    return 1;
                }
                *data = v.second;
                return 0;
            }
            return 2;
        };
        auto probe = [this](int32_t n) {
            probed.push_back(n);
            return present.count(n) != 0;
        };
        return PORTS_Build(names, read, probe, ports, error);
    }
};

std::vector<std::string> Texts(const std::vector<PortEntry>& ports)
{
    std::vector<std::string> t;
    for (const PortEntry& p : ports) t.push_back(p.Text);
    return t;
}

using Names = std::vector<std::string>;

TEST(PortList, RegistryPortsInNumericOrder)
{
    // The registry order gives COM10, COM2, COM7. The expected result is sorted by number, so
    // COM10 comes last even though it sorts before COM2 as a string.
    Machine m{{{"\\Device\\Serial9", "COM10"}, {"\\Device\\Serial1", "COM2"}, {"\\Device\\VCP0", "COM7"}},
              {2, 7, 10}};
    std::vector<PortEntry> ports;
    std::string error;
    ASSERT_EQ(m.Build(&ports, &error), 0);
    EXPECT_EQ(Texts(ports), (Names{"COM2", "COM7", "COM10"}));
    EXPECT_EQ(ports[2].Number, 10);
}

TEST(PortList, RegistryEntriesAreFilteredAndKeepTheirOwnText)
{
    Machine m{{{"a", "COM4"},           // gone: does not answer
               {"b", "COM3-1"},         // no number: skipped without a probe
               {"c", "-"},              // no number
               {"d", "Bluetooth"},      // no digits: probes COM0
               {"e", "\\\\.\\COM12"},   // listed under its own text
               {"f", "COM5"},
               {"g", "com5"}},   // the same port twice: both listed
              {5, 12}};
    std::vector<PortEntry> ports;
    std::string error;
    ASSERT_EQ(m.Build(&ports, &error), 0);
    EXPECT_EQ(Texts(ports), (Names{"COM5", "com5", "\\\\.\\COM12"}));
    // Probes follow registry order: a(4), d(0), e(12), f(5), g(5). The values b and c never reach
    // the probe.
    EXPECT_EQ(m.probed, (std::vector<int32_t>{4, 0, 12, 5, 5}));
}

TEST(PortList, NoRegistryNamesProbesOneToNine)
{
    Machine m{{}, {1, 3, 12}};
    std::vector<PortEntry> ports;
    std::string error;
    ASSERT_EQ(m.Build(&ports, &error), 0);
    EXPECT_EQ(Texts(ports), (Names{"COM1", "COM3"}));
    // Port 12 answers but lies outside 1..9, so it is never probed.
    EXPECT_EQ(m.probed, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(PortList, NamesThatAllFailDoNotFallBackToProbing)
{
    Machine m{{{"a", "COM4"}}, {1}};
    std::vector<PortEntry> ports;
    std::string error;
    ASSERT_EQ(m.Build(&ports, &error), 0);
    EXPECT_TRUE(ports.empty());
    EXPECT_EQ(m.probed, (std::vector<int32_t>{4}));
}

TEST(PortList, AValueThatIsNotTextStopsTheBuild)
{
    Machine m{{{"a", "COM1"}, {"b", "<binary>"}, {"c", "COM2"}}, {1, 2}};
    std::vector<PortEntry> ports{{"old", 1}};
    std::string error;
    // The reader's 1 comes back as the result, the earlier "old" entry is cleared, and the
    // reader's error text is passed through.
    EXPECT_EQ(m.Build(&ports, &error), 1);
    EXPECT_TRUE(ports.empty());
    EXPECT_EQ(error, "Invalid data type for 'b'");
}

TEST(PortList, ComparePortNumbers)
{
    EXPECT_EQ(ComparePortNumbers({"COM2", 2}, {"COM10", 10}), -1);
    EXPECT_EQ(ComparePortNumbers({"COM10", 10}, {"COM2", 2}), 1);
    EXPECT_EQ(ComparePortNumbers({"COM2", 2}, {"com2", 2}), 0);
    // Only Number is compared: the texts differ in 438 and the order here follows -5 < 3.
    EXPECT_EQ(ComparePortNumbers({"x", -5}, {"y", 3}), -1);
}

TEST(PortList, SelectionKeepsTheRememberedPortElseTakesTheFirst)
{
    const std::vector<PortEntry> ports{{"COM2", 2}, {"COM5", 5}, {"COM10", 10}};
    struct Case {
        const char* remembered;
        int index;
    };
    const Case cases[] = {
        {"COM5", 1}, {"com10", 2}, {"COM1", 0}, {"", 0}, {"COM5 ", 0}, {"COM", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(PORTS_SelectIndex(ports, c.remembered), c.index) << c.remembered;
    EXPECT_EQ(PORTS_SelectIndex({}, "COM5"), -1);
}

}   // namespace
