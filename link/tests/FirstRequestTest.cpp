// The transaction identifier of a freshly loaded library.
#include "ORNI415DLL.h"
#include "ScriptedPeer.h"

#include <gtest/gtest.h>

using peer::Bytes;

TEST(TcpFirstRequest, CarriesIdentifierOne)
{
    auto relay = peer::ScriptedPeer::tcp(nullptr);
    DLL_SetIOTimeout(0);
    ASSERT_EQ(TCP_Open(u"127.0.0.1", static_cast<uint32_t>(relay->port())), 0);
    uint8_t buf[2];
    EXPECT_EQ(MODBUS_Read03(5, 217, 1, buf, sizeof buf), ORNI_ERR_TIMEOUT);
    ASSERT_TRUE(relay->waitForRequests(1));
    EXPECT_EQ(relay->requests()[0], (Bytes{0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x05, 0x03, 0x00, 0xD9, 0x00, 0x01}));
    TCP_Close();
}
