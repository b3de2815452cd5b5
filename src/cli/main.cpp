#include <iostream>

#include "cli/dispatcher.h"

int main(int argc, char** argv) { return bgm::cli::runMain(argc, argv, std::cin, std::cout); }
