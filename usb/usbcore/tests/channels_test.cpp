/*
 * Drives the bulk, interrupt and control channels of attached model devices and checks byte
 * counts, data toggles, halts and recoveries. The fixture attaches a storage model to port 0 and
 * takes command, data and status buffers from hub memory. A command is built in cbw, sent over the
 * OUT channel, and its 13-byte status is read over the IN channel; the status must carry the tag
 * of the last command. In the bulk tests 0 stands for a failure that was recovered, while a USB_
 * code reports a transfer that started no recovery.
 */
#include <cstring>
#include "UsbFixture.h"

using namespace usbtest;

namespace {

class Channels : public UsbTest {
protected:
    void SetUp() override {
        UsbTest::SetUp();
        hub->plug(0, m);
        d = hub->attach(0);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use d and
        // its channels unchecked.
        ASSERT_TRUE(d);
        in = d->channel(1);
        out = d->channel(2);
        cbw = hub->allocMemory(31);
        // Holds eight 512-byte blocks, the largest count that read and write may be given.
        data = hub->allocMemory(4096);
        csw = hub->allocMemory(13);
        // Discards the create entry of the attach above, so a test can expect an empty log when no
        // service was touched.
        serviceLog();
    }
    // Byte order differs by field: the byte count at 8 is little-endian, the block address at 17
    // and the block count at 22 are big-endian. For lba 5 and 8 blocks, 4096 bytes are stored as
    // 00 10 00 00, the address as 00 00 00 05 and the count as 00 08.
    void makeCbw(u8 opcode, u32 lba, u16 blocks, bool toHost) {
        u8* c = cbw->data();
        memset(c, 0, 31);
        memcpy(c, "USBC", 4);
        c[4] = u8(++tag);
        u32 bytes = u32(blocks) * 512;
        for (int k = 0; k < 4; ++k) c[8 + k] = u8(bytes >> 8 * k);
        c[12] = toHost ? 0x80 : 0;
        c[14] = 10;
        c[15] = opcode;
        for (int k = 0; k < 4; ++k) c[17 + k] = u8(lba >> (24 - 8 * k));
        c[22] = u8(blocks >> 8);
        c[23] = u8(blocks);
    }
    // The tag changes with each command, so a status left in the buffer by the previous command
    // does not pass. Only its low byte is sent and compared.
    bool cswPassed() {
        return memcmp(csw->data(), "USBS", 4) == 0 && csw->data()[4] == u8(tag) && csw->data()[12] == 0;
    }
    // WRITE (10) as command and data in one transfer, then the status.
    void write(u32 lba, u16 blocks) {
        makeCbw(0x2A, lba, blocks, false);
        // The pair answers the length of its second part alone: 8 blocks give 4096, without the 31
        // command bytes.
        EXPECT_EQ(out->asBulk()->transferOutPair(cbw->address(), 31, data->address(), blocks * 512u), blocks * 512);
        EXPECT_EQ(in->transferIn(csw->address(), 13), 13);
        EXPECT_TRUE(cswPassed());
    }
    // READ (10) as command, then data and status in one transfer.
    void read(u32 lba, u16 blocks) {
        makeCbw(0x28, lba, blocks, true);
        EXPECT_EQ(out->transferOut(cbw->address(), 31), 31);
        EXPECT_EQ(in->asBulk()->transferInPair(data->address(), blocks * 512u, csw->address(), 13), blocks * 512);
        EXPECT_TRUE(cswPassed());
    }
    Ref<StorageModel> m = StorageModel::create(64);
    Ref<USBDeviceInt> d;
    Ref<USBChannelInt> in, out;
    Ref<USBMemInt> cbw, data, csw;
    u32 tag = 0;
};

TEST_F(Channels, FreshChannelTogglesFromData0) {
    EXPECT_EQ(in->nextToggle(), 0);
    EXPECT_EQ(in->nextToggle(), 1);
    EXPECT_EQ(in->nextToggle(), 0);
    // Three calls have left the next toggle at 1, so the 0 that follows can only come from the
    // reset.
    in->resetToggle();
    EXPECT_EQ(in->nextToggle(), 0);
}

TEST_F(Channels, BulkPairSharingAnEndpointNumberWorksBothWays) {
    ASSERT_EQ(in->endpointNumber(), out->endpointNumber());
    for (u32 i = 0; i < 4096; ++i) data->data()[i] = u8(i * 7 + 1);
    write(5, 8);
    // Cleared so that the pattern found below must have come back from the device and not be left
    // over from the write.
    memset(data->data(), 0, 4096);
    read(5, 8);
    EXPECT_EQ(data->data()[0], 1);
    EXPECT_EQ(data->data()[4095], u8(4095 * 7 + 1));
    EXPECT_EQ(memcmp(&m->disk[5 * 512], data->data(), 4096), 0);
    // Odd lengths leave the toggles in step too.
    read(0, 1);
    write(1, 3);
    read(1, 3);
    EXPECT_EQ(m->toggleErrors(), 0u);
}

TEST_F(Channels, StallIsClearedAndTogglesStayInStep) {
    read(0, 1);
    read(0, 1);  // the OUT toggle is now at DATA1: only a reset puts it back in step
    m->stall(0x81);
    // Only the IN endpoint is halted, so the command still goes out and the data stage is the
    // first to meet the stall.
    makeCbw(0x28, 0, 1, true);
    EXPECT_EQ(out->transferOut(cbw->address(), 31), 31);
    // The stall is cleared by the host, the device recovered; the transfer answers 0.
    EXPECT_EQ(in->transferIn(data->address(), 512), 0);
    EXPECT_EQ(hub->clearHalts.load(), 1u);
    EXPECT_EQ(hub->recoveries.load(), 1u);
    EXPECT_FALSE(m->isHalted(0x81));
    EXPECT_EQ(serviceLog(), "");  // same descriptors: the service stays
    // The channels the service holds still work after the recovery.
    for (int i = 0; i < 3; ++i) read(u32(i), 2);
    write(9, 1);
    EXPECT_EQ(m->toggleErrors(), 0u);
}

TEST_F(Channels, TimeOutAndNakRecoverOnceAndAnswerZero) {
    m->timeOut(0x01, 1);
    makeCbw(0x00, 0, 0, false);
    EXPECT_EQ(out->transferOut(cbw->address(), 31), 0);
    // One failed transfer makes one recovery. The count reaches 2 only with the NAK below, and the
    // closing read shows that the channel still works after both.
    EXPECT_EQ(hub->recoveries.load(), 1u);
    m->nak(0x01, 1);
    EXPECT_EQ(out->transferOut(cbw->address(), 31), 0);
    EXPECT_EQ(hub->recoveries.load(), 2u);
    read(3, 1);
}

TEST_F(Channels, InterruptFailuresNeverRecover) {
    Ref<MouseModel> mouse = MouseModel::create();
    hub->plug(1, mouse);
    Ref<USBDeviceInt> md = hub->attach(1);
    Ref<USBChannelInt> irq = md->channel(1);
    Ref<USBMemInt> report = hub->allocMemory(4);
    // An idle mouse has nothing to report, which is normal when polling. The caller therefore gets
    // USB_NAK, where the bulk channel above answers 0 and recovers.
    EXPECT_EQ(irq->transferIn(report->address(), 4), USB_NAK);
    mouse->push(1, 5, -3, 0);
    EXPECT_EQ(irq->transferIn(report->address(), 4), 4);
    EXPECT_EQ(report->data()[0], 1);
    // The report byte is unsigned: -3 arrives as 0xFD and needs the cast to compare as a negative
    // number.
    EXPECT_EQ(s8(report->data()[2]), -3);
    EXPECT_EQ(hub->recoveries.load(), 0u);
    EXPECT_EQ(irq->transferOut(report->address(), 4), USB_WRONG_DIRECTION);
}

TEST_F(Channels, ADashNineFromAnotherRecoveryIsNotOurs) {
    hub->interruptByRecovery(0x81);
    // The caller sees USB_STALL and not 0, because this transfer started no recovery itself. The
    // read afterwards shows the channel is still usable.
    EXPECT_EQ(in->transferIn(data->address(), 512), USB_STALL);
    EXPECT_EQ(hub->recoveries.load(), 0u);
    read(0, 1);
}

TEST_F(Channels, DirectionBuffersAndDeactivation) {
    EXPECT_EQ(out->transferIn(data->address(), 512), USB_WRONG_DIRECTION);
    EXPECT_EQ(in->transferOut(data->address(), 512), USB_WRONG_DIRECTION);
    EXPECT_EQ(in->asBulk()->transferOutPair(cbw->address(), 31, data->address(), 512), USB_WRONG_DIRECTION);
    EXPECT_EQ(out->asBulk()->transferInPair(cbw->address(), 31, data->address(), 512), USB_WRONG_DIRECTION);
    EXPECT_EQ(out->transferOut(0, 5), USB_BAD_BUFFER);
    EXPECT_EQ(out->transferOut(cbw->address(), 0), USB_BAD_BUFFER);
    read(0, 1);  // nothing reached the bus
    out->deactivate();
    EXPECT_EQ(out->transferOut(cbw->address(), 31), USB_GONE);
    out->activate();
    read(0, 1);
    // The model counted just the two reads, so none of the refused transfers was taken as a
    // command.
    EXPECT_EQ(m->commandCount, 2u);
}

TEST_F(Channels, ChannelsOutliveTheirDevice) {
    Ref<USBChannelInt> control = d->channel(0);
    ASSERT_TRUE(control->asControl());
    EXPECT_FALSE(control->asBulk());
    hub->detach(0);
    EXPECT_EQ(in->transferIn(data->address(), 512), USB_GONE);  // deactivated by the unplug
    // After the unplug this was the last reference. A channel does not keep its device alive, so
    // device() becomes null, and activate alone cannot make transfers work again.
    d = nullptr;
    EXPECT_FALSE(in->device());
    in->activate();
    EXPECT_EQ(in->transferIn(data->address(), 512), USB_GONE);
    control->asControl()->setup(0x80, 6, 0x0100, 0, 8);
    EXPECT_EQ(control->transferIn(data->address(), 8), USB_GONE);
    // The locks were left: another request can be made.
    control->asControl()->setup(0x80, 6, 0x0100, 0, 8);
    EXPECT_EQ(control->transferIn(data->address(), 8), USB_GONE);
    in = out = nullptr;
    control = nullptr;
    // Checked only after the last channel references are dropped, since the channels here outlive
    // the unplug.
    EXPECT_EQ(hub->slotsInUse(), 0u);
}

TEST_F(Channels, ControlRequestsHonourWLength) {
    Ref<USBChannelInt> control = d->channel(0);
    control->asControl()->setup(0x80, 6, 0x0100, 0, 4);
    // The length given to setup limits the answer, not the one given to transferIn: asking for 4
    // with room for 18 brings 4 bytes, and asking for 255 brings the 18 the descriptor has.
    EXPECT_EQ(control->transferIn(data->address(), 18), 4);
    control->asControl()->setup(0x80, 6, 0x0100, 0, 255);
    EXPECT_EQ(control->transferIn(data->address(), 255), 18);
    // An unsupported request stalls endpoint 0 without a recovery.
    control->asControl()->setup(0xC0, 0x77, 0, 0, 1);
    // A stall on endpoint 0 ends with the next setup packet, so the device needs no recovery to go
    // on.
    EXPECT_EQ(control->transferIn(data->address(), 1), USB_STALL_EP0);
    EXPECT_EQ(hub->recoveries.load(), 0u);
    // A control time-out on an addressed device recovers it.
    m->timeOutControl(1);
    control->asControl()->setup(0x80, 8, 0, 0, 1);
    EXPECT_EQ(control->transferIn(data->address(), 1), 0);
    EXPECT_EQ(hub->recoveries.load(), 1u);
    // Without its setup, a transfer does not send another thread's request.
    EXPECT_EQ(control->transferIn(data->address(), 1), USB_WRONG_DIRECTION);
}

}  // namespace
