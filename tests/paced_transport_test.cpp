/*
 * Checks that a PacedTransport over the simulated bridge sleeps its pace on its own clock before
 * each request to an attached device, and hands back exactly the answer the bridge gives when
 * asked directly.
 */
#include "sim/paced_transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "device/bridge_commands.h"
#include "device/device.h"
#include "sim/simulated_bridge.h"
#include "sim/simulated_transport.h"

namespace corvane::sim::paced_transport_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class PacedTransportTest : public ::testing::Test {
 protected:
  ImmediateClock bridge_clock;
  // The bridge gets a clock apart from pace_clock, so pace_clock.sleeps records only the pacing
  // and none of the bridge's own waits.
  SimulatedTransport simulated{bridge_clock};
  ImmediateClock pace_clock;
};

TEST_F(PacedTransportTest, EveryRequestWaitsItsPaceAndGetsTheBridgesOwnAnswer) {
  simulated.Attach("sim:ktb716", Ktb716State());
  PacedTransport paced(simulated, pace_clock, 40);
  std::array<std::uint8_t, 40> direct{};
  std::array<std::uint8_t, 40> through_pace{};
  ASSERT_TRUE(Inquiry(Device{simulated, "sim:ktb716"}, direct));
  ASSERT_TRUE(Inquiry(Device{paced, "sim:ktb716"}, through_pace));
  ASSERT_TRUE(Inquiry(Device{paced, "sim:ktb716"}, through_pace));
  EXPECT_EQ(through_pace, direct);
  // Two inquiries through the paced transport give two sleeps of 40; the direct inquiry adds none.
  EXPECT_THAT(pace_clock.sleeps, ElementsAre(40u, 40u));
}

TEST_F(PacedTransportTest, NoPaceOrNoDeviceWaitsNothing) {
  simulated.Attach("sim:ktb716", Ktb716State());
  std::array<std::uint8_t, 40> answer{};
  PacedTransport unpaced(simulated, pace_clock, 0);
  EXPECT_TRUE(Inquiry(Device{unpaced, "sim:ktb716"}, answer));
  PacedTransport paced(simulated, pace_clock, 40);
  EXPECT_FALSE(Inquiry(Device{paced, "sim:nothing"}, answer));
  // Neither the zero-pace inquiry nor the one to the unattached path recorded a sleep.
  EXPECT_THAT(pace_clock.sleeps, IsEmpty());
}

}  // namespace
}  // namespace corvane::sim::paced_transport_test
