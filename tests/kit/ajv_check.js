// Checks JSON documents against a JSON Schema with ajv (draft-07) and prints one line per
// document: its path, "valid" or "invalid", and ajv's first error.
// Usage: node ajv_check.js SCHEMA.json DOC.json...
'use strict';
const fs = require('fs');
const Ajv = require('ajv');

const [schemaPath, ...documents] = process.argv.slice(2);
const ajv = new Ajv({ allErrors: false, jsonPointers: true });
const validate = ajv.compile(JSON.parse(fs.readFileSync(schemaPath, 'utf8')));
for (const path of documents) {
  const ok = validate(JSON.parse(fs.readFileSync(path, 'utf8')));
  const error = ok ? '' : `${validate.errors[0].dataPath} ${validate.errors[0].message}`;
  console.log(`${path}\t${ok ? 'valid' : 'invalid'}\t${error}`);
}
