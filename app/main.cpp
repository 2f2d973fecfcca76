#include "cli/ViewerOptions.h"
#include "window/ofAppGlutWindow.h"
#include "window/ofAppRunner.h"
#include "app/testApp.h"
#include "export/ExportRun.h"
#include "export/ListParams.h"
#include "picture/PictureLoader.h"

#include <iostream>

int main(int argc, char** argv) {
    ViewerOptions options;
    switch (parseViewerOptions(argc, argv, options, std::cout, std::cerr)) {
    case ViewerCommand::Done:
        return 0;
    case ViewerCommand::Usage:
        return 2;
    case ViewerCommand::Run:
        break;
    }
    // Before the GL driver loads and starts its threads: the decoder host is forked small.
    startPictureDecoders();
    setPictureMaxPixels(options.maxPixels);
    LookOptions look;
    look.autoOrient = options.autoOrient;
    look.colour = options.colourStored ? ColourMode::Stored : ColourMode::Display;
    setPictureLookOptions(look);
    if (options.listParams) {
        return runListParams(options, std::cout, std::cerr);
    }
    if (options.exporting()) {
        return runExport(options, std::cerr);
    }

    ofAppGlutWindow window;
    ofSetupOpenGL(&window, 1024, 768, OF_WINDOW);
    ofRunApp(new testApp(options));
    return 0;
}
