// The libusb backend against a faked receiver (umockdev): enumeration, ids, endpoints, the
// decoder command and one bulk read. Run through umockdev/run.sh.
#include "recorder/core/receiver_search.h"
#include "recorder/usb/libusb_device.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace fennick;
using namespace fennick::usb;

TEST(LibusbBackend, FakedReceiver) {
    if (!std::getenv("UMOCKDEV_DIR")) GTEST_SKIP() << "needs the umockdev sandbox (umockdev/run.sh)";
    auto device = LibusbDevice::Create();
    ASSERT_TRUE(device);
    ASSERT_EQ(device->DeviceCount(), 1);
    EXPECT_TRUE(device->IsOpen());
    EXPECT_EQ(device->VendorID(), 0x04B4);
    EXPECT_EQ(device->ProductID(), 0x1003);

    const SearchResult r = SearchReceiver(*device);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.panelText, "BULK IN,       512 Bytes,   (0 - 0x86)");
    EXPECT_EQ(device->AltIntfcCount(), 0);
    ASSERT_EQ(device->EndPointCount(), 3);
    EXPECT_EQ(device->EndPoint(2)->Address(), 0x02);
    EXPECT_FALSE(device->EndPoint(2)->IsIn());

    EXPECT_EQ(SendDecoderCommand(*device, 3), DecoderResult::Accepted);  // FY3B: 0x02

    Endpoint* in = device->BulkInEndPoint();
    ASSERT_TRUE(in);
    in->SetXferSize(1000);
    EXPECT_EQ(in->XferSize(), 1024);  // whole packets
    uint8_t buf[1024] = {};
    QueuedRead read;
    ASSERT_TRUE(in->BeginRead(buf, 1024, read));
    ASSERT_TRUE(in->WaitForRead(read, 5000));
    int32_t n = 0;
    EXPECT_TRUE(in->FinishRead(read, n));
    ASSERT_EQ(n, 8);  // a short packet ends the read
    const uint8_t expected[8] = {0x1A, 0xCF, 0xFC, 0x1D, 0, 1, 2, 3};
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8), std::vector<uint8_t>(expected, expected + 8));
}
