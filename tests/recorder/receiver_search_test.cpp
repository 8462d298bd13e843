// Finding the receiver among simulated devices, the status line of its settings, and the
// decoder command.
#include "recorder/core/modes.h"
#include "recorder/core/receiver_search.h"
#include "recorder/usb/simulated.h"

#include <gtest/gtest.h>

using namespace fennick;
using namespace fennick::usb;

namespace {

// Keeps the ids and other properties of SimReceiver and replaces its settings. The outer index is
// the alternate setting; the first endpoint of an inner list is entry 1, the second entry 2.
SimDevice Receiver(std::vector<std::vector<SimEndpoint>> settings) {
    SimDevice d = SimReceiver();
    d.settings = std::move(settings);
    return d;
}

// Bit 7 of a USB endpoint address marks IN, so 0x86 is an IN endpoint and 0x02 an OUT endpoint.
const SimEndpoint kBulkIn{0x86, kAttrBulk, 512};
const SimEndpoint kBulkOut{0x02, kAttrBulk, 512};
// The line for kBulkIn in setting 0; the brackets hold the setting and the address. The runs of
// spaces are part of the compared text.
const char* kLine0 = "BULK IN,       512 Bytes,   (0 - 0x86)";

}  // namespace

TEST(ReceiverSearch, FirstInIndexOrderWithBothIds) {
    SimDevice locked = SimReceiver();
    locked.openable = false;
    SimDevice fx2 = SimReceiver();
    fx2.product = 0x8613;  // same maker, other product
    // Its endpoint differs from kBulkIn, so choosing this receiver by mistake would show in the
    // panel text as well as in the opens.
    SimDevice second = Receiver({{{0x82, kAttrBulk, 64}, kBulkOut}});
    const struct {
        const char* name;
        std::vector<SimDevice> devices;
        bool found;
        // If device 0 is not a usable receiver, the search starts over at index 0, which is why 0
        // appears twice: with the receiver at index 2 the list is 0, 0, 1, 2. Attempts that fail
        // are listed too, as the locked device shows.
        std::vector<int> opens;  // creation opens 0
        const char* panel;
    } cases[] = {
        {"receiver is device 0: no other device is opened", {SimReceiver()}, true, {0}, kLine0},
        {"receiver is the last: tested after the loop",
         {SimOtherDevice(0x046D, 0xC077), SimOtherDevice(0x1D6B, 0x0002), SimReceiver()}, true, {0, 0, 1, 2}, kLine0},
        {"two receivers: the lower index", {SimOtherDevice(0x046D, 0xC077), SimReceiver(), second}, true, {0, 0, 1},
         kLine0},
        {"no devices", {}, false, {}, ""},
        {"only other devices", {SimOtherDevice(0x046D, 0xC077), SimOtherDevice(0x1D6B, 0x0002)}, false, {0, 0, 1}, ""},
        {"same vendor, other product", {fx2}, false, {0, 0}, ""},
        {"a receiver that cannot be opened counts as absent", {locked, SimReceiver()}, true, {0, 0, 1}, kLine0},
        {"the only receiver cannot be opened", {locked}, false, {0, 0}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedBus bus(c.devices);
        const SearchResult r = SearchReceiver(bus);
        EXPECT_EQ(r.found, c.found);
        EXPECT_EQ(bus.Stats().opens, c.opens);
        EXPECT_EQ(r.panelText, c.panel);
        // A successful search must leave the bus open on the receiver, since later calls use that
        // same bus. The ids are read only when a device is open.
        EXPECT_EQ(bus.IsOpen() && bus.VendorID() == kReceiverVendor && bus.ProductID() == kReceiverProduct, c.found);
    }
}

TEST(ReceiverSearch, StatusLineOfEachSettingsEntryOne) {
    // The low two bits of 0x05 say isochronous, but the line is chosen by the whole attribute
    // value. Masking those bits would produce a line and fail the case below.
    const SimEndpoint isoWithSync{0x81, 0x05, 1024};  // asynchronous isochronous: not exactly 1
    // The packet size 0x1400 shows as 3072 bytes: the low 11 bits give 1024, and the next two bits
    // give 2 additional packets per microframe, so 3 * 1024.
    const struct {
        const char* name;
        std::vector<std::vector<SimEndpoint>> settings;
        const char* panel;  // nullptr: the panel keeps what it showed
        // The search ends on the last setting even when an earlier one supplied the line; it does
        // not go back.
        int finalAlt;
    } cases[] = {
        {"one bulk IN setting", {{kBulkIn, kBulkOut}}, kLine0, 0},
        {"three settings: the last line wins",
         {{{0x82, kAttrBulk, 64}}, {kBulkIn}, {{0x88, kAttrBulk, 0x1400}}},
         "BULK IN,       3072 Bytes,   (2 - 0x88)", 2},
        {"isochronous", {{{0x81, kAttrIsochronous, 1024}}}, "ISOC IN,       1024 Bytes,   (0 - 0x81)", 0},
        {"bulk OUT", {{kBulkOut}}, "BULK OUT,   512 Bytes,   (0 - 0x02)", 0},
        {"isochronous with sync bits gives no line", {{kBulkIn}, {isoWithSync}}, kLine0, 1},
        {"interrupt entry in the last setting keeps the earlier line", {{kBulkIn}, {{0x81, kAttrInterrupt, 8}}},
         kLine0, 1},
        {"interrupt only: the panel stays as it was", {{{0x81, kAttrInterrupt, 8}}}, nullptr, 0},
        {"a setting without entry 1", {{kBulkIn}, {}}, kLine0, 1},
        {"no interface at all", {}, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedBus bus({Receiver(c.settings)});
        const SearchResult r = SearchReceiver(bus);
        ASSERT_TRUE(r.found);
        // panelChanged tells "no line found" apart from a new text, so the text is compared only
        // when a line is expected.
        EXPECT_EQ(r.panelChanged, c.panel != nullptr);
        if (c.panel) {
            EXPECT_EQ(r.panelText, c.panel);
        }
        EXPECT_EQ(bus.AltIntfc(), c.finalAlt);
    }
}

TEST(ReceiverSearch, SwitchesOnlyToSettingsNotSelectedYet) {
    SimulatedBus bus({Receiver({{kBulkIn}, {kBulkIn}, {kBulkIn}})});
    SearchReceiver(bus);
    // Setting 0 is already in effect after opening, so three settings take two switches.
    EXPECT_EQ(bus.Stats().altSelects, (std::vector<int>{1, 2}));
}

TEST(DecoderCommand, SendsEachRowsByteToEntryTwo) {
    SimulatedBus bus({SimReceiver()});
    // All rows go through one bus, so its command list must match the table in order and length.
    // Rows whose byte is 0x00 are sent as well, not skipped.
    for (int k = 0; k < kModeCount; ++k) EXPECT_EQ(SendDecoderCommand(bus, k), DecoderResult::Accepted) << k;
    std::vector<uint8_t> expected;
    for (const auto& m : kModes) expected.push_back(m.command);
    EXPECT_EQ(bus.Stats().commands, expected);
    // The time limit is set on the endpoint itself and is still there after the call.
    EXPECT_EQ(bus.EndPoint(2)->TimeOut, 2000);
}

TEST(DecoderCommand, FailuresAndNoSelection) {
    SimDevice refusing = SimReceiver();
    refusing.commandReply = CommandReply::Refuse;
    // Entry 1 alone, so the command has no endpoint to go to.
    SimDevice noEntry2 = Receiver({{kBulkIn}});
    const struct {
        const char* name;
        SimDevice device;
        int k;
        // Failed means a valid row whose command did not get through; NotSent means the index
        // names no row. The bounds tested are -1, which the keyword lookup returns for no match,
        // and kModeCount, one past the last row.
        DecoderResult result;
    } cases[] = {
        {"refused", refusing, 2, DecoderResult::Failed},
        {"no entry 2: nothing to send to", noEntry2, 0, DecoderResult::Failed},
        {"no row selected", SimReceiver(), -1, DecoderResult::NotSent},
        {"past the table", SimReceiver(), kModeCount, DecoderResult::NotSent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedBus bus({c.device});
        EXPECT_EQ(SendDecoderCommand(bus, c.k), c.result);
        // A refused command is not recorded either, so this holds for all four cases.
        EXPECT_TRUE(bus.Stats().commands.empty());
    }
}
