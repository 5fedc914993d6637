// A small scripted PC for the bus layer's unit tests: parallel ports with an
// X1541-style cable model, an optional ECR, scripted devices on the IEC lines
// and the data lines, virtual time (1 us per port access) and a log of every
// access with the interrupt state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/platform.h"

namespace fake {

struct Lines {
    bool atn = false, clk = false, data = false, reset = false;  // true = asserted (low)
};

// Output and input masks of one cable wiring, as the cable is built.
struct Cable {
    char letter;
    int atn_out, clk_out, data_out, reset_out, outmask;
    int atn_in, clk_in, data_in, reset_in, inmask;
};
inline constexpr Cable XE{'E', 0x01, 0x02, 0x08, 0x04, 0x04, 0x10, 0x20, 0x80, 0x40, 0x80};
inline constexpr Cable XA{'A', 0x01, 0x02, 0x04, 0x08, 0x0B, 0x10, 0x20, 0x40, 0x80, 0x80};
inline constexpr Cable XM{'M', 0x01, 0x02, 0x04, 0x08, 0x04, 0x10, 0x20, 0x40, 0x80, 0x80};

// Something on the far end of a port: sees the PC's lines at every microsecond
// and answers with the lines it pulls and the levels of the data lines.
class Device {
public:
    virtual ~Device() = default;
    virtual void tick(uint64_t now, const Lines& pc) = 0;
    virtual Lines pulls() const = 0;
    virtual uint8_t data_lines(uint64_t now)
    {
        (void)now;
        return 0xFF;
    }
    // After every PC write: whether the PC drives the data lines (direction
    // bit clear) and its data latch.
    virtual void host_data(bool driving, uint8_t value) { (void)driving, (void)value; }
};

struct Port {
    uint16_t base = 0x378;
    Cable cable = XE;
    bool ecp = false;
    uint8_t ecr = 0x15;  // saved ECR on an ECP port (mode field 0: SPP)
    Lines stuck;         // lines held low by a fault, whatever the PC does
    std::shared_ptr<Device> device;

    uint8_t control = 0;  // last value written to base+2
    uint8_t data_latch = 0;

    Lines pc() const
    {
        int c = control ^ cable.outmask;
        return {(c & cable.atn_out) != 0, (c & cable.clk_out) != 0, (c & cable.data_out) != 0,
                (c & cable.reset_out) != 0};
    }
    bool data_input() const { return (control & 0x20) != 0; }
};

struct Access {
    uint64_t time;
    uint16_t port;
    uint8_t value;
    bool write;
    bool irq_enabled;
};

class Machine : public platform::Machine {
public:
    std::vector<Port> ports;
    uint64_t now = 0;  // virtual microseconds
    bool irq_enabled = true;
    std::vector<Access> log;
    bool log_delay_port = false;  // reads of 0x340 are counted, logged only on request
    uint64_t delay_port_reads = 0;

    uint8_t inportb(uint16_t port) override
    {
        advance(1);
        uint8_t v = 0xFF;
        if (port == 0x340) {
            ++delay_port_reads;
            if (!log_delay_port) return v;
        } else if (Port* p = find(port)) {
            int off = port - p->base;
            if (off == 0) {
                v = p->data_input() ? (p->device ? p->device->data_lines(now) : 0xFF) : p->data_latch;
            } else if (off == 1) {
                v = status(*p);
            } else if (off == 0x402) {
                v = p->ecp ? p->ecr : 0xFF;
            }
        }
        log.push_back({now, port, v, false, irq_enabled});
        return v;
    }

    void outportb(uint16_t port, uint8_t value) override
    {
        advance(1);
        log.push_back({now, port, value, true, irq_enabled});
        Port* p = find(port);
        if (p == nullptr) return;
        int off = port - p->base;
        if (off == 0) {
            p->data_latch = value;
        } else if (off == 2) {
            p->control = value;
        } else if (off == 0x402 && p->ecp) {
            p->ecr = static_cast<uint8_t>((value & 0xFE) | 0x01);  // FIFO empty
        }
        if (p->device) p->device->host_data(!p->data_input(), p->data_latch);
        tick(*p);
    }

    void disable() override { irq_enabled = false; }
    void enable() override { irq_enabled = true; }
    long clock() override { return static_cast<long>(now * 91 / 1000000); }
    long clocks_per_sec() const override { return 91; }
    void delay(unsigned ms) override { advance(uint64_t{ms} * 1000); }

    void dosmemget(uint32_t linear, std::size_t count, uint8_t* out) override
    {
        for (std::size_t i = 0; i < count; ++i) {
            uint32_t a = linear + static_cast<uint32_t>(i);
            uint8_t b = 0;
            if (a == 0x0411) b = static_cast<uint8_t>(ports.size() << 6);
            if (a >= 0x0408 && a < 0x0408 + 2 * ports.size()) {
                uint16_t base = ports[(a - 0x0408) / 2].base;
                b = static_cast<uint8_t>((a - 0x0408) % 2 ? base >> 8 : base & 0xFF);
            }
            out[i] = b;
        }
    }

    // Writes to base+2 of port index i, decoded as the PC's lines.
    std::vector<std::pair<uint64_t, Lines>> line_writes(std::size_t i) const
    {
        std::vector<std::pair<uint64_t, Lines>> out;
        Port probe = ports[i];
        for (const auto& a : log) {
            if (a.write && a.port == ports[i].base + 2) {
                probe.control = a.value;
                out.emplace_back(a.time, probe.pc());
            }
        }
        return out;
    }

private:
    Port* find(uint16_t port)
    {
        for (auto& p : ports) {
            int off = port - p.base;
            if (off == 0 || off == 1 || off == 2 || off == 0x402) return &p;
        }
        return nullptr;
    }

    uint8_t status(const Port& p) const
    {
        Lines pc = p.pc();
        Lines dev = p.device ? p.device->pulls() : Lines{};
        auto low = [](bool a, bool b, bool c) { return a || b || c; };
        int v = 0x07;  // unused low bits read high
        if (!low(pc.atn, dev.atn, p.stuck.atn)) v |= p.cable.atn_in;
        if (!low(pc.clk, dev.clk, p.stuck.clk)) v |= p.cable.clk_in;
        if (!low(pc.data, dev.data, p.stuck.data)) v |= p.cable.data_in;
        if (!low(pc.reset, dev.reset, p.stuck.reset)) v |= p.cable.reset_in;
        return static_cast<uint8_t>(v ^ p.cable.inmask);
    }

    void tick(Port& p)
    {
        if (p.device) p.device->tick(now, p.pc());
    }

    void advance(uint64_t us)
    {
        bool any = false;
        for (auto& p : ports) any = any || p.device != nullptr;
        if (!any) {
            now += us;
            return;
        }
        for (uint64_t i = 0; i < us; ++i) {
            ++now;
            for (auto& p : ports) tick(p);
        }
    }
};

// Collects standard-output text; console writes are dropped.
class CaptureConsole : public platform::Console {
public:
    explicit CaptureConsole(std::string* sink) : sink_(sink) {}
    void clear() override {}
    void set_color(int) override {}
    void set_background(int) override {}
    void gotoxy(int, int) override {}
    void put(uint8_t) override {}
    void write(std::string_view) override {}
    void write_stdout(std::string_view text) override { sink_->append(text); }
    void flush() override {}
    const platform::ScreenBuffer& screen() const override { return screen_; }

private:
    std::string* sink_;
    platform::ScreenBuffer screen_;
};

}  // namespace fake
