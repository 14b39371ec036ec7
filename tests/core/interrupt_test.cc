// The interrupt registry, fault reports and exception names.
#include <device_test.h>
#include <quor/core/kernel.h>
#include <quor_hal/quor_hal_interrupt.h>

#include <gmock/gmock.h>

using device_test::Ending;
using device_test::Outcome;
using device_test::plain;
using ::testing::HasSubstr;

// Exercises interrupt registration, the fault handlers and the lookup of exception names.
// Registration is checked through the simulated interrupt controller, which shows a line's enable
// state and priority and can set it pending. Misuse and faults end in a crash reset, so they run
// one per device run and are judged by the log. Two numberings meet here: host_kernel takes
// interrupt numbers, while the name lookup takes exception numbers, which are 16 higher.
TEST(Interrupt, RegisteredRoutineRunsInInterruptContextAndCanBeRemoved) {
    EXPECT_ON_DEVICE([] {
        // Static, because the routine is a lambda without captures and can reach these no other
        // way. Statics outlive a device run, hence the reset of the count.
        static int calls;
        static void* seen_context;
        static bool in_isr;
        calls = 0;
        int ctx = 0;
        quor_hal_interrupt_set_isr(QuorHalInterruptIdSdMmc1, [](void* c) {
            calls++;
            seen_context = c;
            in_isr = quor_kernel_is_irq_or_masked();
        }, &ctx);
        EXPECT_TRUE(host_kernel::irq_is_enabled(78));
        EXPECT_EQ(host_kernel::irq_get_priority(78), 10) << "Normal is hardware priority 10";
        // Pending alone is not enough for the checks: the one-tick delay gives the interrupt time
        // to be taken before the count is read.
        host_kernel::irq_set_pending(78);
        quor_delay_tick(1);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(seen_context, &ctx);
        EXPECT_TRUE(in_isr);
        // A null routine empties the slot and also disables the line, as the next check shows.
        quor_hal_interrupt_set_isr(QuorHalInterruptIdSdMmc1, nullptr, nullptr);
        EXPECT_FALSE(host_kernel::irq_is_enabled(78));
        quor_hal_interrupt_set_isr(QuorHalInterruptIdSdMmc1, nullptr, nullptr); // removing an empty slot is fine
        quor_hal_interrupt_set_isr_ex(QuorHalInterruptIdUsart2, QuorHalInterruptPriorityKamiSama,
                                      [](void*) {}, nullptr);
        // 62 is the interrupt number of USART2. The named priority maps to hardware priority 4, a
        // lower number and so more urgent than the 10 of Normal.
        EXPECT_EQ(host_kernel::irq_get_priority(62), 4);
    });
}

// The cases are a second routine for a filled slot, an id at the end of the range, a priority
// value forced in by a cast, and an interrupt that arrives with no routine set. All four must stop
// at a quor_check.
TEST(Interrupt, MisuseIsFatal) {
    struct Case {
        void (*body)();
    } cases[] = {
        {[] {
             quor_hal_interrupt_set_isr(QuorHalInterruptIdUsart1, [](void*) {}, nullptr);
             // A filled slot is not overwritten; it has to be emptied with a null routine first.
             quor_hal_interrupt_set_isr(QuorHalInterruptIdUsart1, [](void*) {}, nullptr);
         }},
        {[] { quor_hal_interrupt_set_isr(QuorHalInterruptIdMax, [](void*) {}, nullptr); }},
        {[] { quor_hal_interrupt_set_isr_ex(QuorHalInterruptIdUsart1, (QuorHalInterruptPriority)5, [](void*) {}, nullptr); }},
        // An interrupt whose slot is empty.
        {[] { host_kernel::run_in_interrupt(78, [] { SDMMC1_IRQHandler(); }); }},
    };
    for(const Case& c : cases)
        EXPECT_ON_DEVICE(c.body, [](const Outcome& o) { EXPECT_THAT(plain(o.log), HasSubstr("quor_check failed")); },
                         device_test::expecting(Ending::CrashReset));
}

TEST(Interrupt, FaultReportsDecodeTheStatus) {
    struct Case {
        // cfsr says what went wrong and whether an address register is valid. In 0x82, bit 1 is
        // the data access violation and bit 7 marks mmfar as valid, so the report adds the
        // address: 16 is printed as 0x10. An address that low is reported as a null pointer, while
        // 0x20001000 is reported as an MPU fault. Bus faults take their address from bfar.
        uint32_t cfsr, mmfar, bfar;
        void (*handler)();
        const char* report;
        const char* message;
    } cases[] = {
        {0x82, 16, 0, MemManage_Handler,
         "Mem fault:\r\n - data access violation\r\n -- at 0x10\r\n -- NULL pointer dereference\r\n", "MemManage"},
        {0x91, 0x20001000, 0, MemManage_Handler,
         "Mem fault:\r\n - stacking for exception entry\r\n - instruction access violation\r\n -- at 0x20001000\r\n -- "
         "MPU fault, possibly stack overflow\r\n",
         "MemManage"},
        {0x8200, 0, 0, BusFault_Handler, "Bus fault:\r\n - precise data access\r\n -- at 0x0\r\n -- NULL pointer dereference\r\n",
         "BusFault"},
        {0x2000000, 0, 0, UsageFault_Handler, "Usage fault\r\n - division by zero\r\n", "UsageFault"},
    };
    for(const Case& c : cases) {
        device_test::Options opt = device_test::expecting(Ending::CrashReset);
        // The hook puts the status registers in place on the board, so the handler finds them as
        // after a real fault. It holds its own copy of the case.
        opt.prepare = [c](sim::Board& b) {
            b.fault_status[0] = c.cfsr;
            b.fault_status[2] = c.mmfar;
            b.fault_status[3] = c.bfar;
        };
        // Static, so that the device lambda can call the handler of the current case without a
        // capture.
        static void (*handler)();
        handler = c.handler;
        EXPECT_ON_DEVICE([] { handler(); },
                         [c](const Outcome& o) {
                             std::string log = plain(o.log);
                             EXPECT_THAT(log, HasSubstr(c.report));
                             EXPECT_THAT(log, HasSubstr(std::string("[CRASH][test] ") + c.message));
                         },
                         opt);
    }
    // The hard fault is run without any status prepared; its message alone is checked.
    EXPECT_ON_DEVICE([] { HardFault_Handler(); },
                     [](const Outcome& o) { EXPECT_THAT(plain(o.log), HasSubstr("[CRASH][test] HardFault")); },
                     device_test::expecting(Ending::CrashReset));
}

TEST(Interrupt, ExceptionNames) {
    struct {
        // Exception numbers: 94 is interrupt 78 plus 16, hence SDMMC1. Numbers from 16 up are the
        // device's interrupts, those below belong to the processor core.
        uint32_t n;
        const char* name;
    } cases[] = {{2, "NMI"},       {3, "HardFault"},      {4, "MemMgmt"},  {5, "BusFault"},   {6, "UsageFault"},
                 {7, "SecureFault"}, {11, "SVC"},         {12, "DebugMon"}, {14, "PendSV"},    {15, "SysTick"},
                 {16, "WWDG"},     {20, "TAMP"},          {45, "GPDMA1_Channel0"}, {77, "USART1"}, {94, "SDMMC1"},
                 {111, "FPU"},     {122, "UCPD1"},        {141, "LSECSSD"}, {147, "HSPI1"}};
    for(auto c : cases) EXPECT_STREQ(quor_hal_interrupt_get_name(c.n), c.name) << c.n;
    // Gaps between the names, and 148, one past the last name tested above, must give null and not
    // a neighbour's name.
    for(uint32_t n : {0u, 1u, 8u, 9u, 10u, 13u, 44u, 109u, 113u, 124u, 125u, 148u})
        EXPECT_EQ(quor_hal_interrupt_get_name(n), nullptr) << n;
}
