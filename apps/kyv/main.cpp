// kyv: the show on the emulated PC, live in a window or headless into files.
#include <iostream>
#include <string>
#include <vector>

#include "kyv/options.h"
#include "kyv/show_run.h"
#include "show/show.h"

int main(int argc, char** argv) {
    kyv::Options o;
    const cli::ParseEnd parsed = kyv::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), o);
    if (!parsed.Run) {
        std::cout << parsed.Out;
        if (!parsed.Error.empty()) std::cerr << "kyv: " << parsed.Error << "\n";
        return parsed.ExitCode;
    }
    if (o.ListParts) {
        for (std::string_view name : show::kPartNames) std::cout << name << "\n";
        return 0;
    }
    kyv::ShowRun run(o);
    if (const int code = run.MakeMachine()) return code;
    if (const int code = run.MakeOutputs()) return code;
    const int code = run.Run();
    return run.Finish(code);
}
