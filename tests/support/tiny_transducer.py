#!/usr/bin/python3
"""Writes a tiny NeMo-style TDT transducer (encoder, decoder, joiner, tokens.txt) with random weights into a folder.

It has the inputs, outputs and metadata the speech runtime reads from such a model, so loading and decoding run
end to end; what it recognises is meaningless. Usage: tiny_transducer.py FOLDER [SEED]
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

FEAT_DIM = 80
ENC_DIM = 16
PRED_HIDDEN = 8
PRED_LAYERS = 1
TOKENS = ["▁the", "▁a", "b", "c", "▁on", "d"]  # the blank comes last
DURATIONS = 5
SUBSAMPLING = 8


def save(graph, path, metadata=None):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    for key, value in (metadata or {}).items():
        entry = model.metadata_props.add()
        entry.key, entry.value = key, str(value)
    onnx.checker.check_model(model)
    onnx.save(model, path)


def main():
    folder = sys.argv[1]
    rng = np.random.default_rng(int(sys.argv[2]) if len(sys.argv) > 2 else 7)
    os.makedirs(folder, exist_ok=True)
    vocab = len(TOKENS)  # without the blank, as the metadata counts it
    out = vocab + 1 + DURATIONS

    def weight(name, *shape):
        return numpy_helper.from_array(rng.standard_normal(shape).astype(np.float32) * 0.5, name)

    # Encoder: (N, 80, T) features and their lengths -> every 8th frame, (N, ENC_DIM, ceil(T / 8)), and the
    # lengths divided likewise, as the real model's subsampling does.
    def const(name, values):
        return numpy_helper.from_array(np.array(values, dtype=np.int64), name)

    encoder = helper.make_graph(
        [
            helper.make_node("Slice", ["audio_signal", "s_start", "s_end", "s_axis", "s_step"], ["sub"]),
            helper.make_node("Transpose", ["sub"], ["btc"], perm=[0, 2, 1]),
            helper.make_node("MatMul", ["btc", "w_enc"], ["btd"]),
            helper.make_node("Tanh", ["btd"], ["act"]),
            helper.make_node("Transpose", ["act"], ["outputs"], perm=[0, 2, 1]),
            helper.make_node("Add", ["length", "seven"], ["rounded"]),
            helper.make_node("Div", ["rounded", "eight"], ["encoded_lengths"]),
        ],
        "encoder",
        [
            helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, ["N", FEAT_DIM, "T"]),
            helper.make_tensor_value_info("length", TensorProto.INT64, ["N"]),
        ],
        [
            helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["N", ENC_DIM, "T"]),
            helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, ["N"]),
        ],
        [weight("w_enc", FEAT_DIM, ENC_DIM), const("s_start", [0]), const("s_end", [2**62]), const("s_axis", [2]),
         const("s_step", [SUBSAMPLING]), const("seven", [SUBSAMPLING - 1]), const("eight", [SUBSAMPLING])],
    )
    save(encoder, os.path.join(folder, "encoder.int8.onnx"), {
        "vocab_size": vocab,
        "normalize_type": "per_feature",
        "subsampling_factor": SUBSAMPLING,
        "pred_rnn_layers": PRED_LAYERS,
        "pred_hidden": PRED_HIDDEN,
        "feat_dim": FEAT_DIM,
        "url": "tiny-tdt-test-model",
        "model_type": "EncDecRNNTBPEModel",
    })

    # Decoder: the last token and the two recurrent states -> (N, PRED_HIDDEN, 1), its length, the states.
    decoder = helper.make_graph(
        [
            helper.make_node("Gather", ["embedding", "targets"], ["emb"]),
            helper.make_node("Transpose", ["emb"], ["decoder_output"], perm=[0, 2, 1]),
            helper.make_node("Identity", ["target_length"], ["target_length_out"]),
            helper.make_node("Identity", ["states.1"], ["out_states.1"]),
            helper.make_node("Identity", ["onnx::Slice_3"], ["out_states.2"]),
        ],
        "decoder",
        [
            helper.make_tensor_value_info("targets", TensorProto.INT32, ["N", 1]),
            helper.make_tensor_value_info("target_length", TensorProto.INT32, ["N"]),
            helper.make_tensor_value_info("states.1", TensorProto.FLOAT, [PRED_LAYERS, "N", PRED_HIDDEN]),
            helper.make_tensor_value_info("onnx::Slice_3", TensorProto.FLOAT, [PRED_LAYERS, "N", PRED_HIDDEN]),
        ],
        [
            helper.make_tensor_value_info("decoder_output", TensorProto.FLOAT, ["N", PRED_HIDDEN, 1]),
            helper.make_tensor_value_info("target_length_out", TensorProto.INT32, ["N"]),
            helper.make_tensor_value_info("out_states.1", TensorProto.FLOAT, [PRED_LAYERS, "N", PRED_HIDDEN]),
            helper.make_tensor_value_info("out_states.2", TensorProto.FLOAT, [PRED_LAYERS, "N", PRED_HIDDEN]),
        ],
        [weight("embedding", vocab + 1, PRED_HIDDEN)],
    )
    save(decoder, os.path.join(folder, "decoder.int8.onnx"))

    # Joiner: one encoder frame and the decoder output -> token and duration logits.
    joiner = helper.make_graph(
        [
            helper.make_node("Transpose", ["encoder_outputs"], ["e"], perm=[0, 2, 1]),
            helper.make_node("Transpose", ["decoder_outputs"], ["d"], perm=[0, 2, 1]),
            helper.make_node("MatMul", ["e", "w_e"], ["le"]),
            helper.make_node("MatMul", ["d", "w_d"], ["ld"]),
            helper.make_node("Add", ["le", "ld"], ["sum"]),
            helper.make_node("Unsqueeze", ["sum", "axis"], ["outputs"]),
        ],
        "joiner",
        [
            helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, ["N", ENC_DIM, 1]),
            helper.make_tensor_value_info("decoder_outputs", TensorProto.FLOAT, ["N", PRED_HIDDEN, 1]),
        ],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["N", 1, 1, out])],
        [weight("w_e", ENC_DIM, out), weight("w_d", PRED_HIDDEN, out),
         numpy_helper.from_array(np.array([1], dtype=np.int64), "axis")],
    )
    save(joiner, os.path.join(folder, "joiner.int8.onnx"))

    with open(os.path.join(folder, "tokens.txt"), "w", encoding="utf-8") as f:
        for i, token in enumerate(TOKENS + ["<blk>"]):
            f.write(f"{token} {i}\n")


if __name__ == "__main__":
    main()
