// The process entry of the Ombrelith Agent.
#include "shell/launch.hpp"

int main(int argc, char** argv) { ombrelith::shell::launch(argc, argv); }
