// The boot run and starting scheduled commands.
#pragma once

#include <cstdint>
#include <string>

void boot_process(std::int64_t jul_cur_date);

// 1 program file (.exe, .com), 2 batch file (.bat, .btm), 0 refused (after
// message P03 and a key pause). Error 4 when the word has no extension of
// three characters.
int check_file_type(const std::string& process_name);
// Start and wait; the outcome is left in errno (0: started).
void run_program(const std::string& process_name, const std::string (&p_argv)[8]);
void run_batch(const std::string& process_name, const std::string (&p_argv)[8]);
