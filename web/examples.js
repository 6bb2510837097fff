// The shipped examples the page offers (copied into the site's examples/ folder by the build):
// read by the page and by the service worker, which keeps them for offline use.
self.mavExamples = {
  depths: [
    { file: "knot.tga", label: "Knot" },
    { file: "sphere.tga", label: "Sphere" },
    { file: "torus.tga", label: "Torus" },
    { file: "planes.tga", label: "Planes" },
    { file: "ripple.png", label: "Ripple" },
    { file: "text.gif", label: "Text" },
  ],
  patterns: [
    { file: "tile.gif", label: "Tiles (examples/tile.gif)" },
    { file: "photo.tga", label: "A photo (examples/photo.tga)" },
  ],
};
