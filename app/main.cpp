#include "app/ofAppGlutWindow.h"
#include "app/ofAppRunner.h"
#include "app/testApp.h"

int main() {
    ofAppGlutWindow window;
    ofSetupOpenGL(&window, 1024, 768, OF_WINDOW);
    ofRunApp(new testApp());
    return 0;
}
