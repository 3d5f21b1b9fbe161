// melsdra: counts per run of recent decisions, coded with the bit-output coder.

#include "programs/melskor/count_program.hpp"
#include "programs/melsdra/melsdra_model.hpp"

int main(int argc, char** argv) {
  return melskor::runCountProgram<melsdra::BitStateModel>(argc, argv, "melsdra");
}
