// The update stage's entry after reset: the firmware's own boot sequence.
#include <firmware_applications_u5/startup.h>

int main(void) {
    vantrel_main();
    return 0;
}
