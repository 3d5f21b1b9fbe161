// melskor: order-2 context counts coded with the bit-output coder; the compressed file is the
// bare coder stream.

#include "programs/melskor/count_program.hpp"
#include "programs/melskor/melskor_model.hpp"

int main(int argc, char** argv) {
  return melskor::runCountProgram<melskor::Order2Model>(argc, argv, "melskor");
}
