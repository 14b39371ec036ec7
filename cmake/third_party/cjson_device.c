/* Device build of cJSON: its one sscanf call re-reads a number it has just
 * printed ("%lg") to decide whether 15 significant digits were enough. The
 * C library's sscanf would bring its whole stdio into the image; strtod,
 * which cJSON uses anyway, reads the number the same way. cJSON.c is
 * compiled with sscanf named cjson_device_sscanf (see CMakeLists.txt). */
#include <stdlib.h>

int cjson_device_sscanf(const char* text, const char* format, double* value) {
    char* end;
    (void)format;
    *value = strtod(text, &end);
    return end != text ? 1 : 0;
}
