// The 3D landscape behind the pages: voxel terrain under a starry sky, drawn with three.js.
// Loaded as a chunk of its own after the first screen. The scene is built once from fixed
// seeds (art.js) as two instanced meshes and one point cloud; frames are capped near 30 a
// second and stop entirely while paused.

import {
  BoxGeometry,
  BufferGeometry,
  Color,
  DataTexture,
  DirectionalLight,
  Float32BufferAttribute,
  Fog,
  HemisphereLight,
  InstancedMesh,
  Matrix4,
  MeshLambertMaterial,
  NearestFilter,
  PerspectiveCamera,
  Points,
  PointsMaterial,
  Scene,
  SRGBColorSpace,
  WebGLRenderer,
} from "three";

const FRAME_MS = 33;
const VSYNC_SLACK_MS = 8; // a display frame comes within this of the wait's end
// A renderer that cannot keep 15 frames a second over this many frames draws in software
// (no GPU): each frame then costs the page a large share of a core, so the landscape holds
// still on the last frame drawn instead of orbiting, until it is resumed after a pause and
// judged again.
const JUDGED_FRAMES = 12;
const SLOW_FRAME_MS = 66;
const TURN_PER_SECOND = 0.018;
const START_ANGLE = 0.6;
const STILL_ANGLE = 2.35;
const ORBIT_RADIUS = 21;
const ORBIT_HEIGHT = 27;
const TARGET_Y = 9;

function texture(pixels) {
  const map = new DataTexture(pixels.data, pixels.width, pixels.height);
  map.flipY = true; // rows are stored from the top
  map.magFilter = NearestFilter;
  map.minFilter = NearestFilter;
  map.colorSpace = SRGBColorSpace;
  map.needsUpdate = true;
  return map;
}

function cubes(list, material, colourOf) {
  const mesh = new InstancedMesh(new BoxGeometry(1, 1, 1), material, list.length);
  const place = new Matrix4();
  const colour = new Color();
  list.forEach((cube, i) => {
    place.makeTranslation(cube[0], cube[1], cube[2]);
    mesh.setMatrixAt(i, place);
    if (colourOf) mesh.setColorAt(i, colour.set(colourOf(cube)));
  });
  mesh.instanceMatrix.needsUpdate = true;
  if (mesh.instanceColor) mesh.instanceColor.needsUpdate = true;
  return mesh;
}

function stars(list) {
  const geometry = new BufferGeometry();
  geometry.setAttribute("position", new Float32BufferAttribute(list.flat(), 3));
  const material = new PointsMaterial({ color: "#cfe0ff", size: 1.6, sizeAttenuation: false, fog: false });
  return new Points(geometry, material);
}

function buildScene({ blockColors, noiseTexturePixels, skyPixels, visibleCubes, voxelScene }) {
  const scene = new Scene();
  scene.background = texture(skyPixels());
  scene.fog = new Fog("#0e1c40", 34, 88);
  scene.add(new HemisphereLight("#8fb4ff", "#0b1530", 0.95));
  const sun = new DirectionalLight("#c8daff", 0.85);
  sun.position.set(-30, 50, 20);
  scene.add(sun);

  const { solid, ice, stars: points } = voxelScene();
  scene.add(stars(points));
  const ground = new MeshLambertMaterial({ map: texture(noiseTexturePixels(9, 0.28)) });
  scene.add(cubes(visibleCubes(solid), ground, (cube) => blockColors[cube[3]]));
  const iceMaterial = new MeshLambertMaterial({
    map: texture(noiseTexturePixels(21, 0.18)),
    color: blockColors.ice,
    transparent: true,
    opacity: 0.82,
  });
  scene.add(cubes(ice, iceMaterial, null));
  return scene;
}

/** A WebGL renderer on the canvas as the landscape wants it, or null when none can be made. */
function makeRenderer(canvas) {
  let renderer;
  try {
    renderer = new WebGLRenderer({ canvas, antialias: false, powerPreference: "low-power" });
  } catch {
    return null;
  }
  renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 1.5));
  renderer.outputColorSpace = SRGBColorSpace;
  return renderer;
}

/** A canvas to stand in `canvas`'s place: the same id, classes and data. */
function standIn(canvas, motion) {
  const next = document.createElement("canvas");
  next.id = canvas.id;
  next.className = canvas.className;
  next.setAttribute("aria-hidden", "true");
  Object.assign(next.dataset, canvas.dataset);
  if (motion) next.dataset.motion = motion;
  else delete next.dataset.motion;
  return next;
}

/** The 3D background on `canvas`, or null when no WebGL renderer can be made there. `art` is
 *  the generators' module, handed over by the page so that it stays in the first screen's
 *  script and this chunk holds three.js alone. */
export function createVoxelBackground(first, art) {
  let canvas = first;
  let renderer = makeRenderer(canvas);
  if (!renderer) return null;
  let scene = buildScene(art);
  const camera = new PerspectiveCamera(62, 1, 0.1, 400);
  let angle = START_ANGLE;
  let mode = "live";
  let paused = false;
  let frame = 0; // pending animation frame
  let timer = 0; // pending wait for the next frame; both 0 when the loop is stopped
  let loop = 0; // the running loop's number: callbacks of an older one do nothing
  let last = 0; // time of the last frame drawn
  let judged = 0; // frames drawn in a row since the last start, up to JUDGED_FRAMES
  let judgedFrom = 0;
  let held = false; // found too slow to orbit: a still picture stands in, without WebGL
  let since = 0; // start of the time counted towards the angle

  function draw() {
    camera.position.set(Math.cos(angle) * ORBIT_RADIUS, ORBIT_HEIGHT, Math.sin(angle) * ORBIT_RADIUS);
    camera.lookAt(0, TARGET_Y, 0);
    renderer.render(scene, camera);
  }

  function resize() {
    const width = canvas.clientWidth || window.innerWidth;
    const height = canvas.clientHeight || window.innerHeight;
    renderer.setSize(width, height, false);
    camera.aspect = width / Math.max(height, 1);
    camera.updateProjectionMatrix();
    draw();
  }

  // The next frame is asked for only when it is due: a display-frame callback on every
  // refresh would wake the page (and its compositor) 60 times a second for nothing.
  function schedule(delay) {
    const own = loop;
    timer = setTimeout(() => {
      timer = 0;
      frame = requestAnimationFrame((now) => tick(now, own));
    }, delay);
  }

  function tick(now, own) {
    if (own !== loop) return; // a callback of a loop stopped since
    frame = 0;
    if (paused || mode !== "live") return;
    if (now - last < FRAME_MS) {
      // Too early: the display frame after the wait's end is drawn.
      schedule(Math.max(0, FRAME_MS - (now - last) - VSYNC_SLACK_MS));
      return;
    }
    angle += (TURN_PER_SECOND * Math.max(0, now - since)) / 1000;
    since = now;
    last = now;
    draw();
    if (tooSlow(now)) {
      hold();
      return;
    }
    schedule(Math.max(0, FRAME_MS - VSYNC_SLACK_MS));
  }

  // The last frame goes to a plain canvas in the same place, and the WebGL context with the
  // scene is given back: held, the landscape needs none of their memory.
  function hold() {
    held = true;
    stop();
    const still = standIn(canvas, "held");
    still.width = canvas.width;
    still.height = canvas.height;
    draw(); // the drawing buffer is read in the same task it was drawn in
    still.getContext("2d")?.drawImage(canvas, 0, 0);
    canvas.replaceWith(still);
    canvas = still;
    release();
  }

  function release() {
    window.removeEventListener("resize", resize);
    scene.traverse((node) => {
      node.geometry?.dispose();
      node.material?.map?.dispose();
      node.material?.dispose();
    });
    scene.background?.dispose?.();
    renderer.dispose();
    renderer.forceContextLoss();
  }

  /** A held landscape gets a new renderer in the still picture's place, to be judged again
   *  (the machine may have been busy); false when none can be made now. */
  function unhold() {
    const live = standIn(canvas, "");
    const made = makeRenderer(live);
    if (!made) return false;
    canvas.replaceWith(live);
    canvas = live;
    renderer = made;
    scene = buildScene(art);
    held = false;
    window.addEventListener("resize", resize);
    resize();
    return true;
  }

  function tooSlow(now) {
    if (judged === 0) judgedFrom = now;
    judged += 1;
    if (judged <= JUDGED_FRAMES) return false;
    const mean = (now - judgedFrom) / (judged - 1);
    judged = 0;
    return mean > SLOW_FRAME_MS;
  }

  function start() {
    if (frame || timer || paused || mode !== "live") return;
    if (held && !unhold()) return;
    judged = 0;
    loop += 1;
    const own = loop;
    since = performance.now();
    last = since - FRAME_MS; // the first frame after a start is drawn at once
    frame = requestAnimationFrame((now) => tick(now, own));
  }

  function stop() {
    loop += 1;
    if (frame) cancelAnimationFrame(frame);
    clearTimeout(timer);
    frame = 0;
    timer = 0;
  }

  window.addEventListener("resize", resize);
  resize();
  start();

  return {
    setPaused(flag) {
      const resuming = paused && !flag;
      paused = Boolean(flag);
      if (paused) stop();
      else if (resuming || !held) start();
    },
    setMode(next) {
      if (held) return;
      mode = next === "still" ? "still" : "live";
      if (mode === "still") {
        stop();
        angle = STILL_ANGLE;
        draw();
      } else start();
    },
    dispose() {
      stop();
      if (!held) release();
    },
  };
}
