/*
 * Hands control to run(), which ends the process itself.
 */
#include "app/run.hpp"

int main() {
    tessiva::run();
    return 0;
}
