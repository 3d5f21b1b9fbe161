// melskorin: melskor with the high four bits of the byte three back added to its context.

#include "programs/melskor/count_program.hpp"
#include "programs/melskorin/melskorin_model.hpp"

int main(int argc, char** argv) {
  return melskor::runCountProgram<melskorin::WideOrder2Model>(argc, argv, "melskorin");
}
