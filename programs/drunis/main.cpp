// drunis: druna's frame with two mirrored 28-bit histories as the model; it answers to the
// same usage text as druna.

#include "programs/druna/history_frame.hpp"
#include "programs/drunis/mirrored_history_model.hpp"

int main(int argc, char** argv) {
  return druna::runHistoryProgram<drunis::MirroredHistoryModel>(argc, argv, "drunis");
}
