#include "cli/run.hpp"

int main(int argc, char** argv) {
    return ombrix::run_and_report(argc, argv);
}
