// How WebKit paints the page.
#pragma once

namespace shell {

// Skia paints the page on the GPU by default. With only a software OpenGL (no GPU render node)
// that GPU is emulated on the CPU, each new kind of drawing compiled to machine code first,
// which makes the first frame slow and the web process large; Skia's own CPU painting is then
// faster and lighter. A choice the user made in the environment stays.
//
// Sets an environment variable that WebKit's processes read once: call it before any other
// thread starts and before WebKit is used.
void choose_page_painting();

}  // namespace shell
