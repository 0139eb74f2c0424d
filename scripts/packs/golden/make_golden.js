// Runs each model of packs.json in its original runtime, TensorFlow.js 4.22 on its pure-JavaScript
// CPU backend, and prints a few numbers per output as golden.json. The pack builder checks its
// TorchScript conversions against them.
//
//   /usr/bin/python3 scripts/packs/build_packs.py --out build/packs --fetch-only
//   (mkdir -p /tmp/tfjs && cd /tmp/tfjs && npm install @tensorflow/tfjs@4.22.0)
//   NODE_PATH=/tmp/tfjs/node_modules node scripts/packs/golden/make_golden.js build/packs/work \
//     > scripts/packs/golden/golden.json
//
// The first line fetches the pinned npm packages (checked against their integrity hashes) and
// unpacks them into build/packs/work, the folder this script reads the models from.

const fs = require('fs');
const path = require('path');
const tf = require('@tensorflow/tfjs');

const work = process.argv[2];
const spec = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'packs.json'), 'utf8'));

// The same two inputs the builder makes: integer formulas, so both sides have the same floats.
function pattern(kind, size) {
  const data = new Float32Array(size * size * 3);
  for (let y = 0; y < size; y++)
    for (let x = 0; x < size; x++)
      for (let c = 0; c < 3; c++) {
        const i = (y * size + x) * 3 + c;
        data[i] = kind === 'noise' ? ((i * 2654435761) % 4294967296) / 4294967296 : ((x + 2 * y + 3 * c) % 256) / 255;
      }
  return data;
}

function scaled(data, range) {
  return data.map((v) => range[0] + v * (range[1] - range[0]));
}

function packageFolder(name) {
  return path.join(work, name.replace('/', '__'), 'package');
}

// The model JSON and weight bytes, decoding nsfwjs's script bundles by requiring them.
function artifacts(model) {
  const folder = packageFolder(model.package);
  let json, data;
  if (model.format === 'layers-bundle') {
    json = require(path.join(folder, model.model));
    data = Buffer.concat(model.shards.map((s) => Buffer.from(require(path.join(folder, s)), 'base64')));
  } else {
    json = JSON.parse(fs.readFileSync(path.join(folder, model.model), 'utf8'));
    const dir = path.dirname(path.join(folder, model.model));
    data = Buffer.concat(json.weightsManifest.flatMap((g) => g.paths.map((p) => fs.readFileSync(path.join(dir, p)))));
  }
  const weightSpecs = json.weightsManifest.flatMap((g) => g.weights);
  const weightData = data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength);
  return tf.io.fromMemory({ modelTopology: json.modelTopology, weightSpecs, weightData });
}

function summary(tensor) {
  const values = tensor.dataSync();
  let sum = 0, abssum = 0;
  for (const v of values) { sum += v; abssum += Math.abs(v); }
  return { shape: tensor.shape, head: Array.from(values.slice(0, 8)), sum, abssum };
}

async function main() {
  await tf.setBackend('cpu');
  const golden = {
    made: 'node scripts/packs/golden/make_golden.js with @tensorflow/tfjs 4.22.0 on the cpu backend',
    tfjs: tf.version.tfjs,
    models: {},
  };
  for (const model of spec.models) {
    let run;
    if (model.format === 'layers-bundle') {
      const full = await tf.loadLayersModel(artifacts(model));
      const outputs = model.outputs.map((o) => full.getLayer(o.node).output);
      const sub = tf.model({ inputs: full.inputs, outputs });
      run = (x) => { const y = sub.predict(x); return Array.isArray(y) ? y : [y]; };
    } else {
      const graph = await tf.loadGraphModel(artifacts(model));
      run = (x) => { const y = graph.execute(x, model.outputs.map((o) => o.node)); return Array.isArray(y) ? y : [y]; };
    }
    golden.models[model.id] = {};
    for (const kind of ['noise', 'gradient']) {
      const input = tf.tensor4d(scaled(pattern(kind, model.size), model.range), [1, model.size, model.size, 3]);
      const outputs = run(input);
      golden.models[model.id][kind] = {};
      model.outputs.forEach((o, i) => { golden.models[model.id][kind][o.name] = summary(outputs[i]); });
    }
  }
  process.stdout.write(JSON.stringify(golden, null, 1) + '\n');
}

main();
