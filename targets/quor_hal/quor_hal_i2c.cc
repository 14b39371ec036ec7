/*
 * Runs blocking, polled I2C transfers for a handle that currently owns its bus. A caller acquires
 * the handle, makes one or more transfers and releases it; a transfer through a handle that is not
 * the current one is a fatal check. The register and memory helpers build on the plain transmit
 * and transmit-then-receive calls, and these end in one shared transaction routine that splits
 * data into chunks and watches the status flags. Bus errors and timeouts are reported as false,
 * while misuse is fatal.
 */
#include "quor_hal_i2c.h"

#include "port/quor_port_i2c.h"

#include <quor/core/check.h>
#include <toolbox/precise_timer.h>

namespace {

// The chunk length is passed to the controller as 8 bits, so longer transfers are split.
constexpr size_t kChunkMax = 255;

bool holds_bus(const QuorHalI2cBusHandle* handle) {
    return handle && handle->bus && handle->bus->current_handle == handle;
}

// Polls the status until one of `any` is set; false when the deadline
// passes first. `flags` gets the last status read.
bool wait_flags(uint32_t i2c, uint32_t any, const PreciseTimer* deadline, uint32_t* flags) {
    // Status is read before the deadline is tested, so a flag that is already set counts even when
    // time has run out, and at least one poll takes place.
    for(;;) {
        *flags = quor_port_i2c_flags(i2c);
        if(*flags & any) return true;
        if(precise_timer_is_expired(deadline)) return false;
    }
}

// Any end value other than stop or await-restart leaves the transfer open for more data.
QuorPortI2cEnd port_end(QuorHalI2cEnd end) {
    switch(end) {
    case QuorHalI2cEndStop: return QuorPortI2cEndAuto;
    case QuorHalI2cEndAwaitRestart: return QuorPortI2cEndSoftware;
    default: return QuorPortI2cEndReload;
    }
}

// A non-null rx selects reading; otherwise tx is sent. One deadline covers the bus wait and all
// chunks. On false, part of the data may already have been moved, and rx may be partly filled.
bool transaction(QuorHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* rx, const uint8_t* tx,
                 size_t size, QuorHalI2cBegin begin, QuorHalI2cEnd end, uint32_t timeout) {
    quor_check(handle);
    quor_check(holds_bus(handle));
    const uint32_t i2c = handle->bus->i2c;
    const bool reading = rx != nullptr;
    PreciseTimer deadline = precise_timer_create(timeout * 1000U);
    uint32_t flags = 0;

    // Only a fresh start waits for an idle bus. In the other cases the bus can still be held by
    // this handle's own earlier transfer, and waiting would run into the timeout.
    if(begin == QuorHalI2cBeginStart) {
        for(;;) {
            flags = quor_port_i2c_flags(i2c);
            if(!(flags & QuorPortI2cFlagBusy)) break;
            if(precise_timer_is_expired(&deadline)) return false;
        }
    }
    // A NACK left over from an earlier transaction must not fail this one.
    quor_port_i2c_clear_flags(i2c, QuorPortI2cFlagNack | QuorPortI2cFlagStop);

    size_t done = 0;
    bool first = true;
    // The body runs once even for size 0, which addresses the device without moving data and so
    // tests whether it answers.
    do {
        size_t chunk = size - done > kChunkMax ? kChunkMax : size - done;
        bool last = done + chunk == size;
        // Chunks before the last end in reload, which keeps the transfer open. For 600 bytes the
        // chunks are 255, 255 and 90, and only the 90 gets the caller's end condition.
        QuorPortI2cEnd chunk_end = last ? port_end(end) : QuorPortI2cEndReload;
        QuorPortI2cRequest request = QuorPortI2cRequestNoStartStop;
        // The start condition belongs to the first chunk alone; repeating it would restart the
        // transfer in the middle of the data. A resumed transfer sends none at all.
        if(first && begin != QuorHalI2cBeginResume) {
            if(!reading)
                request = QuorPortI2cRequestStartWrite;
            else
                request = ten_bit ? QuorPortI2cRequestRestart10BitRead : QuorPortI2cRequestStartRead;
        }
        quor_port_i2c_transfer(i2c, address, ten_bit, (uint8_t)chunk, chunk_end, request);
        first = false;

        size_t moved = 0;
        const uint32_t ready = reading ? QuorPortI2cFlagRxne : QuorPortI2cFlagTxis;
        // A byte is moved only when the controller asks for it. STOP is watched too, so a device
        // that refuses further bytes ends the wait before the deadline.
        while(moved < chunk) {
            if(!wait_flags(i2c, ready | QuorPortI2cFlagStop, &deadline, &flags)) break;
            if(flags & ready) {
                if(reading)
                    rx[done + moved] = quor_port_i2c_receive(i2c);
                else
                    quor_port_i2c_transmit(i2c, tx[done + moved]);
                moved++;
                continue;
            }
            // A STOP without transfer-complete: the device NACKed.
            if(!(flags & (QuorPortI2cFlagTc | QuorPortI2cFlagTcr))) break;
        }

        bool end_seen = false;
        if(moved == chunk) {
            // Automatic end finishes with STOP. The other two leave the bus held and report
            // transfer complete or reload complete.
            uint32_t want = chunk_end == QuorPortI2cEndAuto ? QuorPortI2cFlagStop :
                                                              (QuorPortI2cFlagTc | QuorPortI2cFlagTcr);
            end_seen = wait_flags(i2c, want, &deadline, &flags);
        }
        // A NACK of the very last byte still ends in a STOP: it is a failure
        // all the same.
        bool nacked = (quor_port_i2c_flags(i2c) & QuorPortI2cFlagNack) != 0;
        quor_port_i2c_clear_flags(i2c, QuorPortI2cFlagStop | QuorPortI2cFlagNack);
        if(moved != chunk || !end_seen || nacked) return false;
        done += chunk;
    } while(done < size);
    return true;
}

} // namespace

extern "C" {

// The lock event comes first, so the ownership check sees the bus after any previous owner has
// left. The bus is activated before the device-specific handle, and release undoes these steps in
// reverse.
void quor_hal_i2c_acquire(QuorHalI2cBusHandle* handle) {
    quor_check(handle);
    QuorHalI2cBus* bus = handle->bus;
    bus->callback(bus, QuorHalI2cBusEventLock);
    quor_check(bus->current_handle == nullptr);
    bus->current_handle = handle;
    bus->callback(bus, QuorHalI2cBusEventActivate);
    handle->callback(handle, QuorHalI2cBusHandleEventActivate);
}

void quor_hal_i2c_release(QuorHalI2cBusHandle* handle) {
    quor_check(handle);
    QuorHalI2cBus* bus = handle->bus;
    quor_check(bus->current_handle == handle);
    handle->callback(handle, QuorHalI2cBusHandleEventDeactivate);
    bus->callback(bus, QuorHalI2cBusEventDeactivate);
    // Ownership is cleared before unlocking, since the next owner checks for null right after it
    // gets the lock.
    bus->current_handle = nullptr;
    bus->callback(bus, QuorHalI2cBusEventUnlock);
}

bool quor_hal_i2c_tx_ext(QuorHalI2cBusHandle* handle, uint16_t address, bool ten_bit, const uint8_t* data,
                         size_t size, QuorHalI2cBegin begin, QuorHalI2cEnd end, uint32_t timeout) {
    quor_check(data || size == 0);
    return transaction(handle, address, ten_bit, nullptr, data, size, begin, end, timeout);
}

// The buffer is required even for size 0, because a null rx would turn the read into a write.
bool quor_hal_i2c_rx_ext(QuorHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data, size_t size,
                         QuorHalI2cBegin begin, QuorHalI2cEnd end, uint32_t timeout) {
    quor_check(data);
    return transaction(handle, address, ten_bit, data, nullptr, size, begin, end, timeout);
}

// A zero timeout is fatal here, while the _ext calls accept it.
bool quor_hal_i2c_tx(QuorHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size,
                     uint32_t timeout) {
    quor_check(handle);
    quor_check(timeout > 0);
    return quor_hal_i2c_tx_ext(handle, address, false, data, size, QuorHalI2cBeginStart, QuorHalI2cEndStop,
                               timeout);
}

// Write and read are separate transactions with a STOP between them, not a repeated start. Each
// gets the full timeout, so the call can take about twice that long. The read is skipped when the
// write fails.
bool quor_hal_i2c_trx(QuorHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data, size_t tx_size,
                      uint8_t* rx_data, size_t rx_size, uint32_t timeout) {
    quor_check(handle);
    quor_check(timeout > 0);
    if(!quor_hal_i2c_tx_ext(handle, address, false, tx_data, tx_size, QuorHalI2cBeginStart, QuorHalI2cEndStop,
                            timeout))
        return false;
    return quor_hal_i2c_rx_ext(handle, address, false, rx_data, rx_size, QuorHalI2cBeginStart, QuorHalI2cEndStop,
                               timeout);
}

bool quor_hal_i2c_read_reg_8(QuorHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t* data,
                             uint32_t timeout) {
    quor_check(handle);
    return quor_hal_i2c_trx(handle, address, &reg, 1, data, 1, timeout);
}

// Sends the one-byte start address, then reads len bytes in a single transaction; moving on to the
// next address is left to the device.
bool quor_hal_i2c_read_mem(QuorHalI2cBusHandle* handle, uint8_t address, uint8_t mem_address, uint8_t* data,
                           size_t len, uint32_t timeout) {
    quor_check(handle);
    return quor_hal_i2c_trx(handle, address, &mem_address, 1, data, len, timeout);
}

bool quor_hal_i2c_write_reg_8(QuorHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t data,
                              uint32_t timeout) {
    quor_check(handle);
    const uint8_t tx[2] = {reg, data};
    return quor_hal_i2c_tx(handle, address, tx, sizeof tx, timeout);
}

// The high byte goes first: writing 0x1234 sends reg, 0x12, 0x34.
bool quor_hal_i2c_write_reg_16(QuorHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint16_t data,
                               uint32_t timeout) {
    quor_check(handle);
    const uint8_t tx[3] = {reg, (uint8_t)(data >> 8), (uint8_t)data};
    return quor_hal_i2c_tx(handle, address, tx, sizeof tx, timeout);
}
}
