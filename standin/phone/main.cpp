// phone-sim: makes the navigator ring through the telephony stand-in's control socket.
#include <iostream>
#include <string>
#include <vector>

#include "standin/phone/phone_sim.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return standin::RunPhoneSim(args, std::cout, std::cerr);
}
