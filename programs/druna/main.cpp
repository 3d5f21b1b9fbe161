// druna: the last 27 coded bits select a count pair, with successor boosting; bit coder, plain
// progress marks, no header.

#include "programs/druna/bit_history_model.hpp"
#include "programs/druna/history_frame.hpp"

int main(int argc, char** argv) {
  return druna::runHistoryProgram<druna::BitHistoryModel>(argc, argv, "druna");
}
