// Runtime start: static constructors have run; enter the kernel.
#include "tx_api.h"

int main() {
    tx_kernel_enter();
    return 0;
}
