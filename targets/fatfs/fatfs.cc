// What the FAT/exFAT kit leaves to its user: the volume table and the
// clock of new and changed entries.
#include <ff.h>
#include <quor_hal/quor_hal_rtc.h>

extern "C" {

// Volume 0 (backup storage, "0:/") on partition 1, volume 1 (external
// storage, "1:/") on partition 2, both on the card (drive 0).
PARTITION VolToPart[FF_VOLUMES] = {{0, 1}, {0, 2}};

DWORD get_fattime(void) {
    DateTimeMs now;
    quor_hal_rtc_get_datetime(&now);
    const DateTime& dt = now.dt;
    // The FAT time stamp covers 1980..2107; a clock outside it is clamped
    // rather than wrapped into a nonsense date.
    if(dt.year < 1980) return (1U << 21) | (1U << 16);
    if(dt.year > 2107) return (127U << 25) | (12U << 21) | (31U << 16) | (23U << 11) | (59U << 5) | 29U;
    return (static_cast<DWORD>(dt.year - 1980) << 25) | (static_cast<DWORD>(dt.month) << 21) |
           (static_cast<DWORD>(dt.dayofmonth) << 16) | (static_cast<DWORD>(dt.hour) << 11) |
           (static_cast<DWORD>(dt.minute) << 5) | (static_cast<DWORD>(dt.second) / 2);
}
}
