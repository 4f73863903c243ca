#include "clap/ClapEditor.h"

const void* ClapEditor::extension (const char*)
{
    return nullptr;
}
