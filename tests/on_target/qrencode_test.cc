// libqrencode as the device build compiles it (cmake/third_party/qrencode):
// a code with the layout every QR code has, bit for bit the one Debian's
// build of the same version makes on the host, its memory from the Core
// heap and all of it given back.
#include "qtest.h"

#include <qrencode.h>

#include <cstring>

namespace {

bool dark(const QRcode* c, int x, int y) { return c->data[y * c->width + x] & 1; }

// The 7 x 7 finder pattern with its top-left module at (x, y): a dark ring,
// a light ring, a dark 3 x 3 centre.
bool finder_at(const QRcode* c, int x, int y) {
    for(int dy = 0; dy < 7; dy++)
        for(int dx = 0; dx < 7; dx++) {
            int ring = dx < dy ? dx : dy;
            int far = (6 - dx) < (6 - dy) ? 6 - dx : 6 - dy;
            if(far < ring) ring = far;
            if(dark(c, x + dx, y + dy) != (ring != 1)) return false;
        }
    return true;
}

} // namespace

QTEST(QrEncode, ACodeLaidOutAsTheHostLibraryLaysItOut) {
    const char* text = "https://vantrel.example/update?id=0123456789";
    QRcode* c = QRcode_encodeData((int)std::strlen(text), reinterpret_cast<const unsigned char*>(text), 0,
                                  QR_ECLEVEL_M);
    QCHECK(c != nullptr);
    if(!c) return;
    QCHECK_EQ(c->version, 4);
    QCHECK_EQ(c->width, 17 + 4 * c->version);
    QCHECK(finder_at(c, 0, 0));
    QCHECK(finder_at(c, c->width - 7, 0));
    QCHECK(finder_at(c, 0, c->width - 7));
    bool timing = true;
    for(int i = 8; i < c->width - 8; i++)
        timing = timing && dark(c, i, 6) == (i % 2 == 0) && dark(c, 6, i) == (i % 2 == 0);
    QCHECK(timing);
    // FNV-1a over the modules; the value Debian's libqrencode 4.1.1 gives
    // for this text and level.
    uint32_t h = 2166136261U;
    for(int i = 0; i < c->width * c->width; i++) {
        h ^= c->data[i] & 1U;
        h *= 16777619U;
    }
    QCHECK_EQ(h, 0x0DD753E2U);
    QRcode_free(c);
}
