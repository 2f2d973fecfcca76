#include "cli/ViewerOptions.h"
#include "window/ofAppGlutWindow.h"
#include "window/ofAppRunner.h"
#include "app/testApp.h"
#include "view/PictureViewer.h"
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

    // A picture named alone decodes while the window and its driver come up.
    std::unique_ptr<PictureJob> early = PictureViewer::startEarly(options, 1024, 768);
    ofAppGlutWindow window;
    ofSetupOpenGL(&window, 1024, 768, OF_WINDOW);
    testApp* app = new testApp(options);
    app->takeEarlyPicture(std::move(early));
    ofRunApp(app);
    return 0;
}
