#include "core/shell/run.hpp"

int main() {
    tessiva::run();
    return 0;
}
