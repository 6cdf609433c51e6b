// tessiva-test-keyring: the test collections of test_collection.hpp from the command line, for
// the browser tests. Passwords and key texts come on standard input, never in argv.
//   create LABEL              (stdin: master password)  prints the collection's object path
//   store-key PATH DATA_DIR   (stdin: the key's Base64 text)
//   lock PATH | unlock PATH (stdin: master password) | delete PATH | locked PATH (prints true/false)
//   count-key DATA_DIR        prints how many entries, locked or not, hold that directory's key
#include <iostream>
#include <iterator>
#include <string>

#include "tests/keyring/test_collection.hpp"

namespace {

std::string read_stdin() {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

int usage() {
    std::cerr << "usage: tessiva-test-keyring create LABEL | store-key PATH DATA_DIR | lock PATH | unlock PATH | "
                 "delete PATH | locked PATH | count-key DATA_DIR\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string cmd = argv[1], arg = argv[2];
    try {
        tessiva::test::KeyringBus bus;
        if (cmd == "create") {
            std::cout << bus.create_collection(arg, read_stdin()) << "\n";
        } else if (cmd == "store-key" && argc == 4) {
            bus.store_item(arg, "test key", tessiva::test::password_key_attributes(argv[3]), read_stdin());
        } else if (cmd == "lock") {
            bus.lock(arg);
        } else if (cmd == "unlock") {
            bus.unlock(arg, read_stdin());
        } else if (cmd == "delete") {
            bus.delete_collection(arg);
        } else if (cmd == "count-key") {
            std::cout << bus.count_items(tessiva::test::password_key_attributes(arg)) << "\n";
        } else if (cmd == "locked") {
            std::cout << (bus.locked(arg) ? "true" : "false") << "\n";
        } else {
            return usage();
        }
    } catch (const std::exception& e) {
        std::cerr << "tessiva-test-keyring: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
