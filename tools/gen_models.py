#!/usr/bin/python3
"""Writes the tiny deterministic ONNX models of the tests, and their expected outputs.

Run with Debian's python3-onnx:  /usr/bin/python3 tools/gen_models.py [OUT_DIR]
(default tests/fixtures/onnx). With --bench it writes instead one MiniLM-shaped encoder with
random weights (6 layers, hidden 384, 12 heads) for the benchmarks; that one is never committed.
With --bench-ner it writes a distilbert-sized token classifier with random weights (6 layers,
hidden 768, 12 heads, 9 labels) for the named-entity benchmark; never committed either.
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
VOCAB = 64   # ids are taken modulo this, so any token id is a valid input
HIDDEN = 8
LABELS = 9


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], producer_name="vestriel-tests")
    model.ir_version = 8
    onnx.checker.check_model(model)
    with open(path, "wb") as out:
        out.write(model.SerializeToString())


def int_input(name, type_=TensorProto.INT64):
    return helper.make_tensor_value_info(name, type_, ["batch", "sequence"])


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


rng = np.random.RandomState(20241)
word = rng.uniform(-1, 1, (VOCAB, HIDDEN)).astype(np.float32)
kind = rng.uniform(-1, 1, (2, HIDDEN)).astype(np.float32)
weight = rng.uniform(-1, 1, (HIDDEN, HIDDEN)).astype(np.float32)
bias = rng.uniform(-0.5, 0.5, (HIDDEN,)).astype(np.float32)
# Token id i scores highest for label i % 9; ids 9k+3 tie labels 0 and 3 (the higher id must win).
table = np.zeros((VOCAB, LABELS), dtype=np.float32)
for i in range(VOCAB):
    table[i, i % LABELS] = 5.0
    if i % LABELS == 3:
        table[i, 0] = 5.0


def embedder_nodes(with_types):
    nodes = [
        helper.make_node("Mod", ["input_ids", "vocab"], ["ids_in_range"]),
        helper.make_node("Gather", ["word", "ids_in_range"], ["embedded"]),
    ]
    summed = "embedded"
    if with_types:
        nodes += [
            helper.make_node("Mod", ["token_type_ids", "two"], ["types_in_range"]),
            helper.make_node("Gather", ["kind", "types_in_range"], ["type_embedded"]),
            helper.make_node("Add", ["embedded", "type_embedded"], ["summed"]),
        ]
        summed = "summed"
    nodes += [
        helper.make_node("MatMul", [summed, "weight"], ["projected"]),
        helper.make_node("Add", ["projected", "bias"], ["shifted"]),
        helper.make_node("Tanh", ["shifted"], ["activated"]),
        helper.make_node("Cast", ["attention_mask"], ["mask_float"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["mask_float", "last_axis"], ["mask_column"]),
        helper.make_node("Mul", ["activated", "mask_column"], ["hidden"]),
    ]
    return nodes


def embedder_initializers():
    return [const("vocab", np.int64(VOCAB)), const("two", np.int64(2)), const("word", word), const("kind", kind),
            const("weight", weight), const("bias", bias), const("last_axis", np.array([-1], dtype=np.int64))]


def embedder_numpy(ids, mask, types):
    summed = word[ids % VOCAB]
    if types is not None:
        summed = summed + kind[types % 2]
    return np.tanh(summed @ weight + bias) * mask.astype(np.float32)[..., None]


def write_embedders(out):
    float_out = lambda name, dims: helper.make_tensor_value_info(name, TensorProto.FLOAT, dims)
    three = ["batch", "sequence", HIDDEN]
    inputs = [int_input("input_ids"), int_input("attention_mask"), int_input("token_type_ids")]

    nodes = embedder_nodes(True) + [helper.make_node("Identity", ["hidden"], ["last_hidden_state"])]
    save(helper.make_graph(nodes, "embedder", inputs, [float_out("last_hidden_state", three)], embedder_initializers()),
         os.path.join(out, "embedder.onnx"))

    nodes = embedder_nodes(True) + [helper.make_node("ReduceMean", ["hidden"], ["sentence_embedding"], axes=[1], keepdims=0)]
    save(helper.make_graph(nodes, "embedder_2d", inputs, [float_out("sentence_embedding", ["batch", HIDDEN])],
                           embedder_initializers()), os.path.join(out, "embedder_2d.onnx"))

    nodes = embedder_nodes(True) + [
        helper.make_node("Unsqueeze", ["hidden", "axis_two"], ["widened"])]
    initializers = embedder_initializers() + [const("axis_two", np.array([2], dtype=np.int64))]
    save(helper.make_graph(nodes, "embedder_4d", inputs, [float_out("widened", ["batch", "sequence", 1, HIDDEN])],
                           initializers), os.path.join(out, "embedder_4d.onnx"))

    nodes = embedder_nodes(False) + [helper.make_node("Identity", ["hidden"], ["last_hidden_state"])]
    save(helper.make_graph(nodes, "embedder_no_types", inputs[:2], [float_out("last_hidden_state", three)],
                           embedder_initializers()), os.path.join(out, "embedder_no_types.onnx"))


def write_short_embedder(out):
    """Keeps only the first row and drops the first token: the token count differs from the
    tokenizer's, and a batch of two gets too few values back."""
    nodes = embedder_nodes(True) + [
        helper.make_node("Slice", ["hidden", "starts", "ends", "axes"], ["last_hidden_state"])]
    initializers = embedder_initializers() + [
        const("starts", np.array([0, 1], dtype=np.int64)), const("ends", np.array([1, 1 << 30], dtype=np.int64)),
        const("axes", np.array([0, 1], dtype=np.int64))]
    inputs = [int_input("input_ids"), int_input("attention_mask"), int_input("token_type_ids")]
    output = helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, [1, "shorter", HIDDEN])
    save(helper.make_graph(nodes, "embedder_short", inputs, [output], initializers), os.path.join(out, "embedder_short.onnx"))


def write_classifiers(out):
    inputs = [int_input("input_ids"), int_input("attention_mask")]
    nodes = [helper.make_node("Mod", ["input_ids", "vocab"], ["ids_in_range"]),
             helper.make_node("Gather", ["table", "ids_in_range"], ["logits"])]
    logits = helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["batch", "sequence", LABELS])
    initializers = [const("vocab", np.int64(VOCAB)), const("table", table)]
    save(helper.make_graph(nodes, "token_classifier", inputs, [logits], initializers),
         os.path.join(out, "token_classifier.onnx"))

    # The same classifier as a batch-one export declares it: the runtime refuses two rows.
    one_row = [helper.make_tensor_value_info(name, TensorProto.INT64, [1, "sequence"]) for name in ["input_ids", "attention_mask"]]
    one_row_logits = helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, "sequence", LABELS])
    save(helper.make_graph(nodes, "token_classifier_batch1", one_row, [one_row_logits], initializers),
         os.path.join(out, "token_classifier_batch1.onnx"))

    # Declares an open batch axis but folds its ids into one row of the same length: a run of
    # two rows fails inside the graph, each row alone runs.
    folded = [helper.make_node("Shape", ["input_ids"], ["ids_shape"]),
              helper.make_node("Gather", ["ids_shape", "seq_axis"], ["seq_len"], axis=0),
              helper.make_node("Concat", ["one_row", "seq_len"], ["row_shape"], axis=0),
              helper.make_node("Reshape", ["input_ids", "row_shape"], ["one_row_ids"]),
              helper.make_node("Mod", ["one_row_ids", "vocab"], ["ids_in_range"]),
              helper.make_node("Gather", ["table", "ids_in_range"], ["logits"])]
    folded_init = initializers + [const("seq_axis", np.array([1], dtype=np.int64)), const("one_row", np.array([1], dtype=np.int64))]
    save(helper.make_graph(folded, "token_classifier_one_row", inputs, [logits], folded_init),
         os.path.join(out, "token_classifier_one_row.onnx"))

    # The first output is int64: reading it as float32 must fail.
    nodes = nodes + [helper.make_node("ArgMax", ["logits"], ["labels"], axis=2, keepdims=0)]
    labels = helper.make_tensor_value_info("labels", TensorProto.INT64, ["batch", "sequence"])
    save(helper.make_graph(nodes, "int64_output", inputs, [labels], initializers), os.path.join(out, "int64_output.onnx"))

    # An int32 input: an int64 tensor fed to it must fail with the runtime's complaint.
    nodes = [helper.make_node("Cast", ["input_ids"], ["ids64"], to=TensorProto.INT64),
             helper.make_node("Mod", ["ids64", "vocab"], ["ids_in_range"]),
             helper.make_node("Gather", ["table", "ids_in_range"], ["logits"])]
    save(helper.make_graph(nodes, "int32_input", [int_input("input_ids", TensorProto.INT32)], [logits], initializers),
         os.path.join(out, "int32_input.onnx"))

    with open(os.path.join(out, "corrupt.onnx"), "wb") as garbage:
        garbage.write(bytes((i * 37 + 11) % 256 for i in range(512)))


def write_cases(out):
    cases = []
    inputs = [
        ([[101, 7592, 102]], [[1, 1, 1]]),
        ([[101, 2023, 2003, 1037, 102], [101, 7592, 102, 0, 0]], [[1, 1, 1, 1, 1], [1, 1, 1, 0, 0]]),
        ([[5, 63, 64, 127, 9, 12, 30]], [[1, 1, 1, 1, 1, 1, 0]]),
    ]
    for ids, mask in inputs:
        ids = np.array(ids, dtype=np.int64)
        mask = np.array(mask, dtype=np.int64)
        types = np.zeros_like(ids)
        hidden = embedder_numpy(ids, mask, types)
        cases.append({
            "input_ids": ids.tolist(), "attention_mask": mask.tolist(),
            "embedder": hidden.reshape(-1).tolist(),
            "embedder_2d": hidden.mean(axis=1).reshape(-1).tolist(),
            "embedder_no_types": embedder_numpy(ids, mask, None).reshape(-1).tolist(),
            "token_classifier": table[ids % VOCAB].reshape(-1).tolist(),
        })
    with open(os.path.join(out, "cases.json"), "w") as target:
        json.dump({"hidden": HIDDEN, "labels": LABELS, "cases": cases}, target)
        target.write("\n")


def random_encoder(rng, layers, hidden, heads, inner, vocab, with_types, with_biases):
    """A BERT-style encoder with random weights over the inputs input_ids, attention_mask and,
    `with_types`, token_type_ids; `with_biases` adds (zero) biases to every projection. Gives
    the nodes, the initializers and the name of the last hidden state."""
    head = hidden // heads
    w = lambda *shape: (rng.standard_normal(shape) * 0.02).astype(np.float32)
    zeros = lambda n: np.zeros(n, np.float32)
    init = [const("word", w(vocab, hidden)), const("position", w(512, hidden))]
    if with_types:
        init.append(const("kind", w(2, hidden)))
    init += [const("zero", np.int64(0)), const("one", np.int64(1)), const("mask_axes", np.array([1, 2], dtype=np.int64)),
             const("heads_shape", np.array([0, 0, heads, head], dtype=np.int64)),
             const("merge_shape", np.array([0, 0, hidden], dtype=np.int64)),
             const("scale", np.float32(1.0 / np.sqrt(head))), const("big", np.float32(-10000.0)), const("unit", np.float32(1.0)),
             const("ln_scale", np.ones(hidden, np.float32)), const("ln_bias", zeros(hidden)),
             const("half", np.float32(0.5)), const("sqrt2", np.float32(np.sqrt(2.0)))]
    nodes = [
        helper.make_node("Shape", ["input_ids"], ["ids_shape"]),
        helper.make_node("Gather", ["ids_shape", "one"], ["seq_len"], axis=0),
        helper.make_node("Range", ["zero", "seq_len", "one"], ["positions"]),
        helper.make_node("Gather", ["word", "input_ids"], ["e_word"]),
        helper.make_node("Gather", ["position", "positions"], ["e_pos"]),
    ]
    if with_types:
        nodes += [helper.make_node("Gather", ["kind", "token_type_ids"], ["e_kind"]),
                  helper.make_node("Add", ["e_word", "e_pos"], ["e_sum0"]),
                  helper.make_node("Add", ["e_sum0", "e_kind"], ["e_sum"])]
    else:
        nodes.append(helper.make_node("Add", ["e_word", "e_pos"], ["e_sum"]))
    nodes += [
        helper.make_node("LayerNormalization", ["e_sum", "ln_scale", "ln_bias"], ["x0"], axis=-1, epsilon=1e-12),
        helper.make_node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["mask_f", "mask_axes"], ["mask_4d"]),
        helper.make_node("Sub", ["unit", "mask_4d"], ["mask_inv"]),
        helper.make_node("Mul", ["mask_inv", "big"], ["mask_bias"]),
    ]

    def project(source, weight, target):
        """source × weight, plus the weight's bias when the model has biases."""
        if not with_biases:
            return [helper.make_node("MatMul", [source, weight], [target])]
        return [helper.make_node("MatMul", [source, weight], [target + "_nb"]),
                helper.make_node("Add", [target + "_nb", weight + "_b"], [target])]

    x = "x0"
    for l in range(layers):
        p = f"l{l}_"
        for name, shape in [("q", (hidden, hidden)), ("k", (hidden, hidden)), ("v", (hidden, hidden)), ("o", (hidden, hidden)),
                            ("up", (hidden, inner)), ("down", (inner, hidden))]:
            init.append(const(p + name, w(*shape)))
            if with_biases:
                init.append(const(p + name + "_b", zeros(shape[1])))
        for name in ["q", "k", "v"]:
            nodes += project(x, p + name, p + name + "_m")
            nodes.append(helper.make_node("Reshape", [p + name + "_m", "heads_shape"], [p + name + "_r"]))
        nodes += [
            helper.make_node("Transpose", [p + "q_r"], [p + "q_t"], perm=[0, 2, 1, 3]),
            helper.make_node("Transpose", [p + "k_r"], [p + "k_t"], perm=[0, 2, 3, 1]),
            helper.make_node("Transpose", [p + "v_r"], [p + "v_t"], perm=[0, 2, 1, 3]),
            helper.make_node("MatMul", [p + "q_t", p + "k_t"], [p + "scores"]),
            helper.make_node("Mul", [p + "scores", "scale"], [p + "scaled"]),
            helper.make_node("Add", [p + "scaled", "mask_bias"], [p + "masked"]),
            helper.make_node("Softmax", [p + "masked"], [p + "probs"], axis=-1),
            helper.make_node("MatMul", [p + "probs", p + "v_t"], [p + "ctx"]),
            helper.make_node("Transpose", [p + "ctx"], [p + "ctx_t"], perm=[0, 2, 1, 3]),
            helper.make_node("Reshape", [p + "ctx_t", "merge_shape"], [p + "ctx_m"]),
        ]
        nodes += project(p + "ctx_m", p + "o", p + "att")
        nodes += [
            helper.make_node("Add", [p + "att", x], [p + "res1"]),
            helper.make_node("LayerNormalization", [p + "res1", "ln_scale", "ln_bias"], [p + "h1"], axis=-1, epsilon=1e-12),
        ]
        nodes += project(p + "h1", p + "up", p + "ff")
        nodes += [
            helper.make_node("Div", [p + "ff", "sqrt2"], [p + "ff_s"]),
            helper.make_node("Erf", [p + "ff_s"], [p + "ff_e"]),
            helper.make_node("Add", [p + "ff_e", "unit"], [p + "ff_e1"]),
            helper.make_node("Mul", [p + "ff", p + "ff_e1"], [p + "ff_g0"]),
            helper.make_node("Mul", [p + "ff_g0", "half"], [p + "ff_g"]),
        ]
        nodes += project(p + "ff_g", p + "down", p + "ff_o")
        nodes += [
            helper.make_node("Add", [p + "ff_o", p + "h1"], [p + "res2"]),
            helper.make_node("LayerNormalization", [p + "res2", "ln_scale", "ln_bias"], [p + "out"], axis=-1, epsilon=1e-12),
        ]
        x = p + "out"
    return nodes, init, x


def write_bench_model(path):
    """A MiniLM-L6-shaped encoder: 6 layers, hidden 384, 12 heads, intermediate 1536, random weights."""
    hidden = 384
    nodes, init, x = random_encoder(np.random.RandomState(7), layers=6, hidden=hidden, heads=12, inner=1536,
                                    vocab=30522, with_types=True, with_biases=False)
    nodes.append(helper.make_node("Identity", [x], ["last_hidden_state"]))
    inputs = [int_input("input_ids"), int_input("attention_mask"), int_input("token_type_ids")]
    output = helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, ["batch", "sequence", hidden])
    save(helper.make_graph(nodes, "minilm_shaped", inputs, [output], init), path)


def write_ner_bench_model(path):
    """A distilbert-sized token classifier: 6 layers, hidden 768, 12 heads, intermediate 3072,
    the cased 28,996-word vocabulary, 9 labels, random weights. Inputs input_ids and
    attention_mask (no token types), output logits [batch, sequence, 9]. The outside label gets
    a bias so that about one token in seven falls into an entity, closer to mail than an even
    spread over the labels would be."""
    hidden, labels = 768, 9
    rng = np.random.RandomState(11)
    nodes, init, x = random_encoder(rng, layers=6, hidden=hidden, heads=12, inner=3072, vocab=28996,
                                    with_types=False, with_biases=True)
    label_bias = np.zeros(labels, np.float32)
    label_bias[0] = 1.5
    init += [const("classifier", (rng.standard_normal((hidden, labels)) * 0.02).astype(np.float32)),
             const("classifier_bias", label_bias)]
    nodes += [helper.make_node("MatMul", [x, "classifier"], ["logits_m"]),
              helper.make_node("Add", ["logits_m", "classifier_bias"], ["logits"])]
    inputs = [int_input("input_ids"), int_input("attention_mask")]
    output = helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["batch", "sequence", labels])
    save(helper.make_graph(nodes, "distilbert_ner_shaped", inputs, [output], init), path)


def main():
    args = sys.argv[1:]
    if args and args[0] == "--bench":
        write_bench_model(args[1])
        return
    if args and args[0] == "--bench-ner":
        write_ner_bench_model(args[1])
        return
    out = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "onnx")
    os.makedirs(out, exist_ok=True)
    write_embedders(out)
    write_short_embedder(out)
    write_classifiers(out)
    write_cases(out)


if __name__ == "__main__":
    main()
